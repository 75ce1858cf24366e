/*
 * Implements the common part of a frame filter: reference counting, type negotiation, stream start
 * and stop, and named parameters. A filter registers pointers to its own variables with
 * addParameter; setParameter, getParameter and the text form then read and write through these
 * pointers, converting by the registered type. paramLock_ guards this access and is also held
 * while the hooks onStreamStart, onStreamStop and onParameterChanged run. Input types are accepted
 * by matching them against the patterns from listInputTypes.
 */
#include "orbelin/filter.h"

#include <cmath>
#include <cwchar>
#include <sstream>

#include "orbelin/error.h"

namespace Orbelin {

FilterInfo::FilterInfo(const wchar_t* filterName, tFilterClass cls) : filterClass(cls) {
  if (filterName != nullptr) {
    // wcsncpy writes no terminator when the source has 259 characters or more, so the last element
    // is set by hand and longer names are cut.
    std::wcsncpy(name, filterName, 259);
    name[259] = 0;
  }
}

FrameFilterImpl_param_::FrameFilterImpl_param_(const FilterInfo& info) : info_(info) {}
FrameFilterImpl_param_::~FrameFilterImpl_param_() = default;

HRESULT FrameFilterImpl_param_::queryInterface(const GUID& iid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (iid == IID_IFrameFilter || iid == IID_IOrbelinUnknown) {
    // This reference belongs to the caller, who gives it back with release().
    addRef();
    *object = static_cast<IFrameFilter*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

unsigned long FrameFilterImpl_param_::addRef() {
  return refs_.addRefImpl();
}

unsigned long FrameFilterImpl_param_::release() {
  // The count is kept in a local variable because refs_ is gone after delete this.
  unsigned long n = refs_.releaseImpl();
  if (n == 0)
    delete this;
  return n;
}

HRESULT FrameFilterImpl_param_::getSupportedInputTypes(std::vector<FrameTypeInfo>& types) {
  listInputTypes(types);
  return S_OK;
}

bool FrameFilterImpl_param_::acceptsInputType(const FrameTypeInfo& type) {
  std::vector<FrameTypeInfo> types;
  listInputTypes(types);
  for (const auto& t : types) {
    if (type.matches(t))
      return true;
  }
  return false;
}

// A refusal is reported as S_FALSE, not as an error code.
HRESULT FrameFilterImpl_param_::checkInputType(const FrameTypeInfo& type) {
  return acceptsInputType(type) ? S_OK : S_FALSE;
}

// A listOutputTypes that returns true but leaves out empty counts as a refusal too.
HRESULT FrameFilterImpl_param_::getTransformOutputTypes(const FrameTypeInfo& in,
                                                        std::vector<FrameTypeInfo>& out) {
  return listOutputTypes(in, out) && !out.empty() ? S_OK : S_FALSE;
}

// The hook runs under paramLock_, so setParameter cannot change a value while the filter prepares
// for the stream.
HRESULT FrameFilterImpl_param_::notifyStart(const FrameTypeInfo& in, const FrameTypeInfo& out) {
  std::lock_guard lock(paramLock_);
  return onStreamStart(in, out) ? S_OK : E_FAIL;
}

HRESULT FrameFilterImpl_param_::notifyStop() {
  std::lock_guard lock(paramLock_);
  onStreamStop();
  return S_OK;
}

bool FrameFilterImpl_param_::onStreamStart(const FrameTypeInfo&, const FrameTypeInfo&) {
  return true;
}
void FrameFilterImpl_param_::onStreamStop() {}
void FrameFilterImpl_param_::onParameterChanged(const std::wstring&) {}

// Only the pointer is kept, so storage must live as long as the parameter is used. min and max are
// the limits that setParameter clamps to.
void FrameFilterImpl_param_::addParameter(const std::wstring& name, long* storage, long min,
                                          long max) {
  params_.push_back({name, Param{VT_I4, storage, min, max}});
}
void FrameFilterImpl_param_::addParameter(const std::wstring& name, bool* storage) {
  params_.push_back({name, Param{VT_BOOL, storage, 0, 1}});
}
void FrameFilterImpl_param_::addParameter(const std::wstring& name, double* storage) {
  params_.push_back({name, Param{VT_R8, storage, 0, 0}});
}
void FrameFilterImpl_param_::addParameter(const std::wstring& name, std::wstring* storage) {
  params_.push_back({name, Param{VT_BSTR, storage, 0, 0}});
}

namespace {

// An infinite or NaN double is refused, yet out has been written by then, so callers must look at
// the result first.
bool variantToDouble(const VARIANT& v, double& out) {
  switch (v.vt) {
    case VT_I4:
      out = v.lVal;
      return true;
    case VT_R8:
      out = v.dblVal;
      return std::isfinite(v.dblVal);
    case VT_BOOL:
      out = v.boolVal != 0 ? 1.0 : 0.0;
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT FrameFilterImpl_param_::setParameter(const std::wstring& name, const VARIANT& value) {
  std::lock_guard lock(paramLock_);
  for (auto& [n, p] : params_) {
    if (n != name)
      continue;
    switch (p.type) {
      case VT_I4: {
        double d;
        if (!variantToDouble(value, d))
          return E_INVALIDARG;
        // Rounds to the nearest integer, halves away from zero, and clamps instead of refusing:
        // with limits 0 and 10, 2.5 is stored as 3 and 12.4 as 10.
        long v = static_cast<long>(std::lround(d));
        if (v < p.min)
          v = p.min;
        if (v > p.max)
          v = p.max;
        *static_cast<long*>(p.storage) = v;
        break;
      }
      case VT_BOOL: {
        double d;
        if (!variantToDouble(value, d))
          return E_INVALIDARG;
        *static_cast<bool*>(p.storage) = d != 0.0;
        break;
      }
      case VT_R8: {
        double d;
        if (!variantToDouble(value, d))
          return E_INVALIDARG;
        *static_cast<double*>(p.storage) = d;
        break;
      }
      case VT_BSTR:
        if (value.vt != VT_BSTR)
          return E_INVALIDARG;
        *static_cast<std::wstring*>(p.storage) = value.bstrVal;
        break;
      default:
        return E_FAIL;
    }
    // Called after the value is stored, so the hook already sees the new one.
    onParameterChanged(name);
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT FrameFilterImpl_param_::getParameter(const std::wstring& name, VARIANT* value) {
  if (value == nullptr)
    return E_POINTER;
  std::lock_guard lock(paramLock_);
  for (auto& [n, p] : params_) {
    if (n != name)
      continue;
    VariantInit(value);
    switch (p.type) {
      case VT_I4:
        *value = makeVariantI4(static_cast<std::int32_t>(*static_cast<long*>(p.storage)));
        break;
      case VT_BOOL:
        *value = makeVariantBool(*static_cast<bool*>(p.storage));
        break;
      case VT_R8:
        *value = makeVariantR8(*static_cast<double*>(p.storage));
        break;
      case VT_BSTR:
        value->vt = VT_BSTR;
        value->bstrVal = *static_cast<std::wstring*>(p.storage);
        break;
      default:
        return E_FAIL;
    }
    return S_OK;
  }
  return E_INVALIDARG;
}

std::vector<std::wstring> FrameFilterImpl_param_::getAvailableParameters() const {
  std::vector<std::wstring> names;
  for (const auto& [n, p] : params_)
    names.push_back(n);
  return names;
}

// Writes one name=value line for each parameter, booleans as 1 or 0, in the form that
// setFilterData reads.
HRESULT FrameFilterImpl_param_::getFilterData(std::string& data) {
  std::lock_guard lock(paramLock_);
  std::ostringstream out;
  for (const auto& [n, p] : params_) {
    out << toUtf8(n) << '=';
    switch (p.type) {
      case VT_I4:
        out << *static_cast<long*>(p.storage);
        break;
      case VT_BOOL:
        out << (*static_cast<bool*>(p.storage) ? 1 : 0);
        break;
      case VT_R8:
        out << *static_cast<double*>(p.storage);
        break;
      case VT_BSTR:
        out << toUtf8(*static_cast<std::wstring*>(p.storage));
        break;
      default:
        break;
    }
    out << '\n';
  }
  data = out.str();
  return S_OK;
}

HRESULT FrameFilterImpl_param_::setFilterData(const std::string& data) {
  // Parse everything first; apply only a text that is correct as a whole.
  std::vector<std::pair<std::wstring, VARIANT>> values;
  std::istringstream in(data);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits at the newline only, so text with Windows line ends still carries a carriage
    // return here.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    // Only the first equals sign separates: a=b=c gives the name a and the value b=c.
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0)
      return E_INVALIDARG;
    std::wstring name = toWide(line.substr(0, eq));
    std::string text = line.substr(eq + 1);
    const Param* param = nullptr;
    for (const auto& [n, p] : params_) {
      if (n == name)
        param = &p;
    }
    if (param == nullptr)
      return E_INVALIDARG;
    VARIANT v;
    if (param->type == VT_BSTR) {
      v.vt = VT_BSTR;
      v.bstrVal = toWide(text);
    } else {
      char* end = nullptr;
      double d = std::strtod(text.c_str(), &end);
      // The whole text must be a number: for 12x strtod stops at the x, and the data is refused.
      if (text.empty() || end == nullptr || *end != '\0')
        return E_INVALIDARG;
      // Numeric and boolean values travel as a double; setParameter converts them to the
      // registered type, so 1 becomes true for a VT_BOOL parameter.
      v = makeVariantR8(d);
    }
    values.emplace_back(name, v);
  }
  std::lock_guard lock(paramLock_);
  // Values are applied in text order, so the last of several lines with the same name wins.
  for (const auto& [n, v] : values) {
    HRESULT hr = setParameter(n, v);
    if (failed(hr))
      return hr;
  }
  return S_OK;
}

}  // namespace Orbelin
