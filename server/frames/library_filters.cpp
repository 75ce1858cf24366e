/*
 * Creates the library's filters by name and sets their parameters through one shared helper, which
 * wraps the value in a VARIANT and reports a refusal. denoiseLevelFor turns the document's setting
 * into the filter's level, where 0 means that no filter is wanted.
 */
#include "server/frames/library_filters.h"

#include "platform/debug_output.h"

namespace zorvi::server {

Orbelin::tFrameFilterPtr createLibraryFilter(const std::string& name) {
  return Orbelin::FilterLoader::createFilter(name, std::string());
}

namespace {

bool setParameter(Orbelin::IFrameFilter& filter, const std::string& name,
                  const Orbelin::VARIANT& value, const std::string& text) {
  Orbelin::VARIANT v = value;
  const Orbelin::HRESULT hr = filter.setParameter(Orbelin::toWide(name), v);
  // Cleared before the result is checked, so success and failure both release the copy.
  Orbelin::VariantClear(&v);
  if (Orbelin::failed(hr)) {
    zorvi::platform::outputDebugString("frame filter \"" +
                                       Orbelin::toUtf8(filter.getFilterInfo().getName()) +
                                       "\" rejected " + name + " = " + text + "\n");
    return false;
  }
  return true;
}

}  // namespace

// The value must fit in 32 bits. Callers pass a long explicitly, as a plain int would be ambiguous
// between this overload and the bool one.
bool setFilterParameter(Orbelin::IFrameFilter& filter, const std::string& name, long value) {
  return setParameter(filter, name, Orbelin::makeVariantI4(static_cast<std::int32_t>(value)),
                      std::to_string(value));
}

bool setFilterParameter(Orbelin::IFrameFilter& filter, const std::string& name, bool value) {
  return setParameter(filter, name, Orbelin::makeVariantBool(value), value ? "true" : "false");
}

int denoiseLevelFor(int denoise) {
  switch (denoise) {
    case 2:
      return 1;
    case 4:
      return 2;
    case 8:
      return 3;
    case 16:
      return 4;
    case 32:
      return 5;
    default:
      return 0;
  }
}

}  // namespace zorvi::server
