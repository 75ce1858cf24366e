/*
 * Builds the list of stages that takes a frame from the source type through the filters to a type
 * the receiver accepts, and runs it for each frame. negotiateFilters comes first and sets the
 * chain's output type, reachTypes may append one conversion, and runChain then executes the stages
 * in order. Stage buffers are allocated during negotiation. The frame handed back may point into
 * such a buffer, so its data lasts until the next run or the end of the chain.
 */
#include "orbelin/src/pipeline.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "orbelin/pixels/pixels.h"

namespace Orbelin::detail {

void WorkBuffer::Free::operator()(std::uint8_t* p) const {
  std::free(p);
}

void WorkBuffer::ensure(std::uint32_t bytes) {
  // The buffer only grows, and growing discards its content and invalidates earlier pointers.
  // Testing data_ makes even ensure(0) allocate on first use.
  if (bytes <= size_ && data_)
    return;
  // Widened before adding, as a size close to 4 GiB would wrap around in 32 bits.
  const std::size_t size = (static_cast<std::size_t>(bytes) + 63) / 64 * 64;
  auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(64, size == 0 ? 64 : size));
  if (p == nullptr)
    throw std::bad_alloc();
  data_.reset(p);
  size_ = bytes;
}

bool Chain::usesDeBayer() const {
  for (const auto& s : stages) {
    if (s->kind == Stage::DeBayer)
      return true;
  }
  return false;
}

bool canMake(tColorformatEnum from, tColorformatEnum to) {
  if (from == eInvalidColorformat || to == eInvalidColorformat)
    return false;
  if (from == to)
    return true;
  // Nothing but eBY8 itself leads to eBY8. In the other direction a target counts as reachable if
  // it is eRGB32 or can be made from eRGB32.
  if (to == eBY8)
    return false;
  if (from == eBY8)
    return to == eRGB32 || Pixels::canConvert(eRGB32, to);
  return Pixels::canConvert(from, to);
}

namespace {

// A 0 in the pattern takes the current dimension: 0x0 against 640x480 gives 640x480. The buffer
// size is computed anew, and the pattern's own is not used.
FrameTypeInfo complete(const FrameTypeInfo& pattern, const FrameTypeInfo& current) {
  tColorformatEnum cf = getColorformatFromSubtype(pattern.subtype);
  long w = pattern.width ? pattern.width : current.width;
  long h = pattern.height ? pattern.height : current.height;
  FrameTypeInfo t(pattern.subtype, w, h, calcBufferSize(w, h, cf));
  return t;
}

std::unique_ptr<Stage> conversionStage(const FrameTypeInfo& in, const FrameTypeInfo& out) {
  auto s = std::make_unique<Stage>();
  s->kind = in.getColorformat() == eBY8 ? Stage::DeBayer : Stage::Convert;
  s->in = in;
  s->out = out;
  s->buffer.ensure(out.buffersize);
  return s;
}

std::string filterName(IFrameFilter* f) {
  return toUtf8(f->getFilterInfo().getName());
}

}  // namespace

// On failure the chain keeps the stages added so far and its output type is not updated, so it
// must not be run.
bool negotiateFilters(const FrameTypeInfo& in, const std::vector<smart_com<IFrameFilter>>& filters,
                      Chain& chain, Error& error) {
  FrameTypeInfo current = in;
  for (const auto& f : filters) {
    if (!f)
      continue;
    if (f->checkInputType(current) != S_OK) {
      // Convert in front of it into the first listed type the library can make.
      std::vector<FrameTypeInfo> types;
      f->getSupportedInputTypes(types);
      bool found = false;
      for (const auto& t : types) {
        if (t.width != 0 && t.width != current.width)
          continue;
        if (t.height != 0 && t.height != current.height)
          continue;
        FrameTypeInfo target = complete(t, current);
        if (!canMake(current.getColorformat(), target.getColorformat()))
          continue;
        // Asks again with the completed type, because a filter may refuse a size or format that
        // its own list seemed to allow.
        if (f->checkInputType(target) != S_OK)
          continue;
        chain.stages.push_back(conversionStage(current, target));
        current = target;
        found = true;
        break;
      }
      if (!found) {
        error = Error(eINCOMPATIBLE_FILTER, "filter \"" + filterName(f.get()) +
                                                "\" does not accept " + current.toString());
        return false;
      }
    }
    auto s = std::make_unique<Stage>();
    s->kind = Stage::Filter;
    s->filter = f;
    s->in = current;
    s->inPlace = f->isInPlace() != 0;
    if (s->inPlace) {
      s->out = current;
    } else {
      std::vector<FrameTypeInfo> outs;
      if (f->getTransformOutputTypes(current, outs) != S_OK || outs.empty()) {
        error = Error(eINCOMPATIBLE_FILTER, "filter \"" + filterName(f.get()) +
                                                "\" has no output for " + current.toString());
        return false;
      }
      // Only the first output type offered is used.
      FrameTypeInfo out = complete(outs.front(), current);
      if (outs.front().buffersize != 0)
        out.buffersize = outs.front().buffersize;
      if (out.getColorformat() != eInvalidColorformat) {
        // The filter may ask for more room than the format needs, but not less: with 1200
        // computed, a stated 1000 becomes 1200 and 1500 stays.
        out.buffersize =
            std::max(out.buffersize, calcBufferSize(out.width, out.height, out.getColorformat()));
      }
      s->out = out;
      // Relabelling needs equal buffer sizes. runChain then does not call the filter's transform
      // at all, and the stage needs no buffer.
      s->passThrough = f->passesBytesThrough() && out.buffersize == current.buffersize;
    }
    if (!s->passThrough)
      s->buffer.ensure(std::max<std::uint32_t>(s->out.buffersize, 1));
    current = s->out;
    chain.stages.push_back(std::move(s));
  }
  chain.out = current;
  return true;
}

bool reachTypes(Chain& chain, const std::vector<FrameTypeInfo>& accepted, Error& error,
                const std::string& what) {
  const FrameTypeInfo current = chain.out;
  // Looks through the whole list for a direct match first, so a match further down wins over a
  // conversion to an earlier entry.
  for (const auto& t : accepted) {
    if (current.matches(t))
      return true;
  }
  for (const auto& t : accepted) {
    if (t.width != 0 && t.width != current.width)
      continue;
    if (t.height != 0 && t.height != current.height)
      continue;
    FrameTypeInfo target = complete(t, current);
    if (!canMake(current.getColorformat(), target.getColorformat()))
      continue;
    chain.stages.push_back(conversionStage(current, target));
    chain.out = target;
    return true;
  }
  error = Error(eINCOMPATIBLE_FILTER, what + " cannot take " + current.toString());
  return false;
}

bool runChain(Chain& chain, LibFrame& frame, bool& writable, const DeBayerTransform& debayer) {
  for (auto& sp : chain.stages) {
    Stage& s = *sp;
    switch (s.kind) {
      case Stage::Convert:
      case Stage::DeBayer: {
        Pixels::ConstImageView src =
            Pixels::viewOf(static_cast<const std::uint8_t*>(frame.ptr), frame.type);
        Pixels::ImageView dst = Pixels::viewOf(s.buffer.data(), s.out);
        bool ok = s.kind == Stage::DeBayer
                      ? Pixels::debayer(src, dst, debayer.getStartPattern(), debayer.getMode())
                      : Pixels::convert(src, dst);
        if (!ok)
          return false;
        frame.type = s.out;
        frame.ptr = s.buffer.data();
        writable = true;
        break;
      }
      case Stage::Filter: {
        if (s.inPlace) {
          if (!s.filter->modifiesData()) {
            // A filter that only reads gets the same memory as source and destination, so no copy
            // is needed even when the memory is not writable.
            LibFrame same = frame;
            if (failed(s.filter->transform(frame, same)))
              return false;
          } else if (writable) {
            if (failed(s.filter->transform(frame, frame)))
              return false;
          } else {
            // The filter writes into the stage's buffer, leaving the read-only memory alone. From
            // here on the frame is writable, and later in-place filters work without another copy.
            LibFrame dest(frame.type, s.buffer.data(), frame.desc);
            if (failed(s.filter->transform(frame, dest)))
              return false;
            frame.ptr = dest.ptr;
            writable = true;
          }
        } else if (s.passThrough) {
          // The pointer and writable stay as they were, since the memory may still belong to the
          // device.
          frame.type = s.out;  // same bytes under the new type
        } else {
          LibFrame dest(s.out, s.buffer.data(), frame.desc);
          if (failed(s.filter->transform(frame, dest)))
            return false;
          frame.type = s.out;
          frame.ptr = s.buffer.data();
          writable = true;
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace Orbelin::detail
