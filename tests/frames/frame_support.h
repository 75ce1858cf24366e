/*
 * Holds a pixel buffer sized from a frame type's buffersize, so a test can fill the bytes, pass
 * the frame to a filter's transform and compare the same bytes afterwards.
 */
#pragma once
// A frame of the library's layout in plain memory, for driving filters directly.
#include <cstdint>
#include <vector>

#include "orbelin/frame.h"

namespace zorvi::server::test {

class TestFrame : public Orbelin::IFrame {
 public:
  explicit TestFrame(const Orbelin::FrameTypeInfo& type) : type_(type), bytes_(type.buffersize) {}
  TestFrame(Orbelin::tColorformatEnum cf, long width, long height)
      : TestFrame(Orbelin::FrameTypeInfo::make(cf, width, height)) {}
  const Orbelin::FrameTypeInfo& getFrameType() const override { return type_; }
  // The interface hands out a writable pointer from a const method, hence the cast; an empty
  // buffer gives null.
  std::uint8_t* getPtr() const override {
    return bytes_.empty() ? nullptr : const_cast<std::uint8_t*>(bytes_.data());
  }
  const Orbelin::tsMediaSampleDesc& getSampleDesc() const override { return desc_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  Orbelin::FrameTypeInfo& type() { return type_; }

 private:
  Orbelin::FrameTypeInfo type_;
  std::vector<std::uint8_t> bytes_;
  Orbelin::tsMediaSampleDesc desc_;
};

}  // namespace zorvi::server::test
