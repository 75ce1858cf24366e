/*
 * Supplies the built-in camera set as one constant XML text, which sim.h names as the default
 * device description. The text uses the vocabulary that parseDescription() reads: a "cameras"
 * root, one "camera" element per device, and "format", "norm", "channel" and "property" elements
 * inside. An edit here is therefore checked when the text is parsed and not by the compiler.
 * Display names must differ from camera to camera, because the parser refuses a repeated one.
 */
#include "orbelin/sim.h"

namespace Orbelin::Sim {

// Returns a pointer to a string literal, so it stays valid for the whole run and the caller must
// not free it.
const char* builtinDescription() {
  // The XML declaration has to be the first thing in a document, so the literal opens on the same
  // line as the declaration. Its XML delimiter lets quotes and brackets appear unescaped in the
  // text. Keep the sizes within the parser's rules: UYVY needs even widths and BY8 even widths and
  // heights. A camera without "fps", such as SimCam Analog, needs norms, or rates on each of its
  // formats.
  return R"XML(<?xml version="1.0"?>
<!-- The built-in simulated cameras. -->
<cameras>
  <camera name="Zorvi SimCam 640" unique="Zorvi SimCam 640 10000001" display="SimCam 640 (10000001)"
          serial="10000001" fps="7.5 15 30 60" flipH="true" flipV="true" trigger="true"
          properties="brightness contrast gain exposure whitebalance saturation hue gamma sharpness colorenable focus">
    <format colour="UYVY" sizes="640x480 1280x960"/>
    <format colour="Y800" sizes="640x480 1280x960"/>
  </camera>
  <camera name="Zorvi SimCam 640" unique="Zorvi SimCam 640 10000002" display="SimCam 640 (10000002)"
          serial="10000002" fps="7.5 15 30 60"
          properties="brightness contrast gain exposure whitebalance saturation hue gamma sharpness">
    <format colour="UYVY" sizes="640x480 1280x960"/>
    <format colour="Y800" sizes="640x480 1280x960"/>
  </camera>
  <camera name="Zorvi SimCam HD" unique="Zorvi SimCam HD 10000003" display="SimCam HD (10000003)"
          serial="10000003" fps="15 30 60" trigger="true"
          properties="brightness contrast gain exposure whitebalance saturation hue gamma sharpness zoom iris">
    <format colour="UYVY" roi="64x32-1920x1080" step="4x2"/>
    <format colour="RGB32" sizes="640x480 1280x720 1920x1080"/>
    <format colour="RGB24" sizes="640x480 1280x720 1920x1080"/>
    <format colour="Y800" sizes="640x480 1280x720 1920x1080"/>
    <format colour="UYVY" sizes="3840x2160" fps="7.5 15 30"/>
  </camera>
  <camera name="Zorvi SimCam Bayer" unique="Zorvi SimCam Bayer 10000004" display="SimCam Bayer (10000004)"
          serial="10000004" fps="7.5 15 30 60" pattern="BG" trigger="true" flipH="true"
          properties="brightness contrast gain exposure whitebalance gamma sharpness">
    <format colour="BY8" roi="64x32-2048x1536" step="8x4"/>
    <format colour="BY8" binning="2" roi="32x16-1024x768" step="8x4"/>
    <format colour="RGB8" sizes="2048x1536"/>
  </camera>
  <camera name="Zorvi SimCam Analog" unique="Zorvi SimCam Analog" display="SimCam Analog"
          transport="true" properties="brightness contrast saturation hue sharpness">
    <format colour="UYVY" sizes="640x480 720x480 720x576 768x576"/>
    <format colour="RGB24" sizes="640x480 768x576"/>
    <norm name="PAL_B" fps="25"/>
    <norm name="NTSC_M" fps="29.97"/>
    <norm name="SECAM_L" fps="25"/>
    <channel name="Composite"/>
    <channel name="S-Video"/>
  </camera>
  <camera name="Zorvi SimCam Mono" unique="Zorvi SimCam 10000006" display="SimCam Mono (10000006)"
          serial="10000006" fps="15 30" bayer="true" pattern="GR"
          properties="brightness contrast gain exposure gamma">
    <format colour="Y800" sizes="744x480 1280x960"/>
    <format colour="RGB8" sizes="744x480"/>
  </camera>
  <camera name="Zorvi SimCam Mono NIR" unique="Zorvi SimCam 10000006" display="SimCam Mono NIR (10000006)"
          serial="10000007" fps="15 30" properties="brightness contrast gain exposure">
    <format colour="Y800" sizes="744x480"/>
    <property name="backlight" list="Off;Low;High" default="0"/>
  </camera>
  <camera name="Zorvi SimCam RGB" unique="Zorvi SimCam RGB 10000008" display="SimCam RGB (10000008)"
          serial="10000008" fps="10 20" properties="brightness contrast">
    <format colour="RGB24" sizes="800x600"/>
  </camera>
</cameras>
)XML";
}

}  // namespace Orbelin::Sim
