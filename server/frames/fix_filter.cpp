/*
 * Finds a device's correction table by serial number, loads it into memory and adds it to
 * displayed frames byte by byte. The table is loaded once and then shared through
 * DeviceFixFilePtr, so updateFrame does no file access while frames are delivered. A missing table
 * is a normal case: loading returns an empty pointer and frames stay unchanged.
 */
#include "server/frames/fix_filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvi::server {

std::string deviceFixFileName(std::uint64_t serial) {
  // The longest name is 16 hexadecimal digits, ".dat" and the terminator, 21 bytes in all.
  char name[32];
  std::snprintf(name, sizeof name, "%" PRIX64 ".dat", serial);
  return name;
}

DeviceFixFilePtr readDeviceFixFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  struct stat st {};
  std::vector<std::int8_t> table;
  // The checks use the open descriptor, so they describe the very file that is read, even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const std::size_t want = std::min(static_cast<std::size_t>(st.st_size), kMaxDeviceFixFileBytes);
    table.resize(want);
    std::size_t got = 0;
    // The file may shrink while it is read: keep what arrived.
    while (got < want) {
      const ssize_t n = ::read(fd, table.data() + got, want - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    table.resize(got);
  }
  ::close(fd);
  if (table.empty())
    return {};
  return DeviceFixFilePtr(new DeviceFixFile(std::move(table)));
}

DeviceFixFilePtr openDeviceFixFile(bool hasSerial, std::uint64_t serial,
                                   const std::vector<std::string>& folders) {
  if (!hasSerial)
    return {};
  const std::string name = deviceFixFileName(serial);
  for (const auto& folder : folders) {
    if (folder.empty())
      continue;
    std::string path = folder;
    if (path.back() != '/')
      path += '/';
    // An empty or unreadable file counts as not found, and the search goes on to the next folder.
    if (auto file = readDeviceFixFile(path + name))
      return file;
  }
  return {};
}

void applyDeviceFix(std::uint8_t* pixels, std::size_t pixelBytes, const std::int8_t* fix,
                    std::size_t fixBytes) {
  const std::size_t n = std::min(pixelBytes, fixBytes);
  std::size_t i = 0;
#if defined(__SSE2__)
  // p + d with unsigned saturation: add the positive part, subtract the negative part.
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi8(static_cast<char>(0xFF));
  for (; i + 16 <= n; i += 16) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fix + i));
    // Splits d by sign because the saturating operations take unsigned bytes. For p = 10 and d =
    // -20, up is 0 and down is 20, so the result stops at 0. A d of -128 negates to the byte 0x80,
    // which the unsigned subtraction correctly reads as 128.
    const __m128i negative = _mm_cmpgt_epi8(zero, d);
    const __m128i up = _mm_andnot_si128(negative, d);
    const __m128i down = _mm_and_si128(negative, _mm_sub_epi8(zero, d));
    const __m128i r = _mm_subs_epu8(_mm_adds_epu8(p, up), down);
    // Compares the original p, not r: with p = 255 and d = -10, r is 245 and the mask lifts it
    // back to 255.
    const __m128i saturated = _mm_cmpeq_epi8(p, full);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), _mm_or_si128(r, saturated));
  }
#endif
  // Handles what the 16-byte steps leave, or everything without SSE2. Of 37 bytes, 32 go above and
  // 5 here, so both paths must give identical results.
  for (; i < n; ++i) {
    const int p = pixels[i];
    if (p == 255)
      continue;
    const int v = p + fix[i];
    pixels[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

Orbelin::FilterInfo DeviceFixFilter::getStaticFilterInfo() {
  return Orbelin::FilterInfo(L"DeviceFixFilter", Orbelin::eFC_GENERIC);
}

void DeviceFixFilter::listInputTypes(std::vector<Orbelin::FrameTypeInfo>& types) {
  // The table is laid out for RGB32 frames; in another format its bytes would meet the wrong
  // pixels.
  types.emplace_back(Orbelin::MEDIASUBTYPE_RGB32);
}

bool DeviceFixFilter::updateFrame(Orbelin::IFrame& frame) {
  if (!file_ || frame.getPtr() == nullptr)
    return true;
  applyDeviceFix(frame.getPtr(), frame.getFrameType().buffersize, file_->data(), file_->size());
  return true;
}

Orbelin::FilterInfo CDummyUpdateFilter::getStaticFilterInfo() {
  return Orbelin::FilterInfo(L"CDummyUpdateFilter", Orbelin::eFC_INTERNAL);
}

CDummyUpdateFilter* dummyUpdateFilter() {
  // Never released: chains hold it by reference counting and the count stays above 0.
  static CDummyUpdateFilter* const filter = new CDummyUpdateFilter;
  return filter;
}

}  // namespace zorvi::server
