#pragma once
// The program's own shaping filters of the device chain:
//  - CROITransform cuts a rectangle out of every frame (when the camera cannot);
//  - CFixFormatFilter takes exactly one colour format and changes nothing, so that the
//    chain delivers that format (the library converts in front of it);
//  - CChangeFourCCTransform copies frames unchanged and declares another subtype
//    (relabelBY8ToY800 keeps the library from de-Bayering a BY8 stream).
#include <cstdint>
#include <mutex>
#include <vector>

#include "orbelin/filter.h"
#include "orbelin/types.h"

namespace zorvi::server {

/// A rectangle cut out of every frame. Threads: setRect, moveBy and getRect on the
/// user-interface thread; the library calls the stream entry points on its delivery
/// thread; the effective rectangle is read and written only under the filter's lock.
class CROITransform : public Orbelin::FrameFilterImpl<CROITransform> {
 public:
  static Orbelin::FilterInfo getStaticFilterInfo();
  /// The requested rectangle, in pixels of the incoming frame (top row 0).
  CROITransform(long left = -1, long top = -1, long right = -1, long bottom = -1);

  /// Stores the requested rectangle (taken at the next stream start). False when it has
  /// no area (right <= left or bottom <= top): such a rectangle gives no output type and
  /// copies nothing.
  bool setRect(long left, long top, long right, long bottom);
  bool setRect(const Orbelin::RECT& rect) {
    return setRect(rect.left, rect.top, rect.right, rect.bottom);
  }
  /// The requested rectangle (moved by moveBy).
  Orbelin::RECT getRect() const;
  /// True when the requested rectangle has an area.
  bool hasArea() const;
  /// True when the rectangle, clamped into a frame of that size, still has an area.
  bool hasAreaIn(long width, long height) const;
  /// Moves the rectangle by (dx, dy), at once while streaming: the effective rectangle
  /// keeps its size and stays inside the frame; the requested rectangle becomes it.
  /// Before the first stream start only the requested rectangle moves. Returns the
  /// rectangle now in force.
  Orbelin::RECT moveBy(long dx, long dy);
  /// The rectangle the stream is cut with (clamped at stream start, moved by moveBy).
  Orbelin::RECT getEffectiveRect() const;

  void listInputTypes(std::vector<Orbelin::FrameTypeInfo>& types) override;
  bool listOutputTypes(const Orbelin::FrameTypeInfo& in,
                       std::vector<Orbelin::FrameTypeInfo>& out) override;
  bool onStreamStart(const Orbelin::FrameTypeInfo& in, const Orbelin::FrameTypeInfo& out) override;
  bool transformFrame(const Orbelin::IFrame& src, Orbelin::IFrame& dest) override;

 private:
  mutable std::mutex lock_;
  Orbelin::RECT requested_;
  Orbelin::RECT effective_;
  long inputWidth_ = 0;
  long inputHeight_ = 0;  // as the library gives it, sign included
};
using tROITransformPtr = Orbelin::smart_com<CROITransform>;

/// Accepts exactly one colour format (1 = RGB32, 2 = RGB24, ...); changes nothing.
/// Threads: the format is set on the user-interface thread before the filter is installed.
class CFixFormatFilter : public Orbelin::FrameUpdateFilterImpl<CFixFormatFilter> {
 public:
  static Orbelin::FilterInfo getStaticFilterInfo();
  explicit CFixFormatFilter(int colorformat = Orbelin::eRGB32) : colorformat_(colorformat) {}
  int getColorformat() const { return colorformat_; }
  void setColorformat(int colorformat) { colorformat_ = colorformat; }

  void listInputTypes(std::vector<Orbelin::FrameTypeInfo>& types) override;
  bool updateFrame(Orbelin::IFrame&) override { return true; }
  bool modifiesData() const override { return false; }

 private:
  int colorformat_;
};
using tFixFormatFilterPtr = Orbelin::smart_com<CFixFormatFilter>;

/// Copies frames of one subtype unchanged and declares them as another. Threads: no state
/// changes after construction; any number of chains may hold it.
class CChangeFourCCTransform : public Orbelin::FrameFilterImpl<CChangeFourCCTransform> {
 public:
  static Orbelin::FilterInfo getStaticFilterInfo();
  CChangeFourCCTransform(const Orbelin::GUID& source, const Orbelin::GUID& target)
      : source_(source), target_(target) {}

  void listInputTypes(std::vector<Orbelin::FrameTypeInfo>& types) override;
  bool listOutputTypes(const Orbelin::FrameTypeInfo& in,
                       std::vector<Orbelin::FrameTypeInfo>& out) override;
  /// Copies min(source, destination) bytes; fails when the destination is smaller than
  /// the source or has no memory.
  bool transformFrame(const Orbelin::IFrame& src, Orbelin::IFrame& dest) override;
  /// The library may pass the frame on without a copy (source and target subtypes of
  /// equal size per pixel).
  bool passesBytesThrough() const override;

 private:
  Orbelin::GUID source_;
  Orbelin::GUID target_;
};

/// The process's one BY8 -> Y800 relabel transform (made on first use, never released).
CChangeFourCCTransform* relabelBY8ToY800();

}  // namespace zorvi::server
