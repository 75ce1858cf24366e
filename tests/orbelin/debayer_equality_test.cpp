// The row-wise, vectorised and threaded de-Bayer code gives exactly the bytes of the
// earlier implementation (kept in debayer_reference.cpp) for every pattern and mode, in
// RGB32 and RGB24, for odd and even sizes, small frames and threaded ones.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "orbelin/pixels/pixels.h"
#include "tests/orbelin/debayer_reference.h"

namespace orbelin_test {
namespace {

using namespace Orbelin;

struct Size {
  long w, h;
};

class DeBayerEquality
    : public ::testing::TestWithParam<std::tuple<Size, tDeBayerMode, tColorformatEnum>> {};

TEST_P(DeBayerEquality, SameBytesAsTheEarlierCode) {
  const auto [size, mode, out] = GetParam();
  std::mt19937 rng(static_cast<unsigned>(size.w * 131 + size.h));
  const FrameTypeInfo inType = FrameTypeInfo::make(eBY8, size.w, size.h);
  std::vector<std::uint8_t> mosaic(inType.buffersize);
  // Noise with flat stretches and hard edges, so that every edge-sensing branch is taken.
  for (std::size_t i = 0; i < mosaic.size(); ++i)
    mosaic[i] = (i / 7) % 5 == 0 ? static_cast<std::uint8_t>((i / 64) % 2 ? 250 : 3)
                                 : static_cast<std::uint8_t>(rng());
  const FrameTypeInfo outType = FrameTypeInfo::make(out, size.w, size.h);
  const int bpp = out == eRGB32 ? 4 : 3;
  for (tStartPattern pattern : {eBG, eGB, eGR, eRG}) {
    std::vector<std::uint8_t> fast(outType.buffersize), reference(outType.buffersize);
    const Pixels::ConstImageView src = Pixels::viewOf(mosaic.data(), inType);
    ASSERT_TRUE(Pixels::debayer(src, Pixels::viewOf(fast.data(), outType), pattern, mode));
    // The reference writes top line first; the library's RGB buffers are bottom-up.
    const Pixels::ImageView ref = Pixels::viewOf(reference.data(), outType);
    referenceDebayer(src, ref.data, ref.stride, bpp, pattern, mode);
    ASSERT_EQ(fast, reference) << size.w << "x" << size.h << " pattern " << pattern;
  }
}

std::string equalityName(
    const ::testing::TestParamInfo<std::tuple<Size, tDeBayerMode, tColorformatEnum>>& test) {
  static const char* const modes[] = {"Nearest", "Bilinear", "EdgeSensing"};
  const Size s = std::get<0>(test.param);
  return std::to_string(s.w) + "x" + std::to_string(s.h) + modes[std::get<1>(test.param)] +
         (std::get<2>(test.param) == eRGB32 ? "Rgb32" : "Rgb24");
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndModes, DeBayerEquality,
    ::testing::Combine(::testing::Values(Size{2, 2}, Size{3, 3}, Size{5, 4}, Size{17, 9},
                                         Size{34, 21}, Size{640, 480}, Size{1920, 1080},
                                         Size{1023, 769}),
                       ::testing::Values(eNearestColor, eBilinear, eEdgeSensing),
                       ::testing::Values(eRGB32, eRGB24)),
    equalityName);

}  // namespace
}  // namespace orbelin_test
