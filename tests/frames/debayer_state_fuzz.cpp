// Fuzz target: text from outside (a settings text's "Extensions" element, the remembered
// filter data, a profile value) read by the de-Bayer control. Built as a libFuzzer target
// with clang (ZORVI_BUILD_FUZZERS); otherwise a driver replays the files it is given.
#include <tinyxml2.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "server/frames/debayer_control.h"

namespace {

using namespace zorvi::server;

class Document : public IDeBayerDocument {
 public:
  Orbelin::GUID currentColorSubtype() const override { return subtype; }
  void applyFilterChange() override {}
  Orbelin::GUID subtype = Orbelin::MEDIASUBTYPE_Y800;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Document doc;
  doc.subtype = size % 2 ? Orbelin::MEDIASUBTYPE_BY8 : Orbelin::MEDIASUBTYPE_Y800;
  CDeBayer deBayer(doc,
                   Orbelin::smart_ptr<Orbelin::DeBayerTransform>(new Orbelin::DeBayerTransform));
  tinyxml2::XMLDocument xml;
  if (xml.Parse(text.c_str(), text.size()) == tinyxml2::XML_SUCCESS && xml.RootElement())
    deBayer.loadState(*xml.RootElement());
  deBayer.restoreFilterData(text);
  MemoryProfileStore profile;
  profile.writeString(kDeBayerProfileSection, L"Cam (1)", Orbelin::toWide(text));
  deBayer.readProfile(profile, L"Cam", L"Cam 1");
  std::string filterData;
  deBayer.getFilterData(filterData);
  deBayer.writeProfile(profile, L"Cam", L"Cam 1");
  tinyxml2::XMLDocument out;
  auto* ext = out.NewElement("Extensions");
  out.InsertEndChild(ext);
  deBayer.saveState(*ext);
  FilterChain chain;
  deBayer.addDeviceFilters(chain);
  return 0;
}

#include "fuzz/replay_main.h"
