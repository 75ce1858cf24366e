#pragma once
// Frame filters. A grabber runs frames through a device chain (between the camera and
// everything else) and a display chain (only the live display); the filters of a chain
// run on the grabber's delivery thread, in list order.
//
// Type negotiation: when the stream starts, the library walks the chain with the
// device's frame type. A filter that does not accept the current type gets the stream
// converted in front of it into the first type of its input list that the library can
// make (colour conversion, de-Bayering of BY8 by the grabber's DeBayerTransform); a
// transform filter's first listed output type becomes the current type behind it. A
// chain that cannot be connected makes prepareLive/startLive fail with
// eINCOMPATIBLE_FILTER naming the filter. The sink's type is reached the same way
// behind the chain.
//
// Programs write filters by deriving from FrameUpdateFilterImpl<T> (in place) or
// FrameFilterImpl<T> (transform); T supplies static FilterInfo getStaticFilterInfo().
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orbelin/frame.h"
#include "orbelin/items.h"
#include "orbelin/types.h"

namespace Orbelin {

inline constexpr GUID IID_IFrameFilter = makeGUID("{4A1B6B3E-6F0C-4C39-9C55-1E7A0B7B0010}");

/// Name (up to 260 wide characters, shorter names end with 0) and class of a filter.
struct FilterInfo {
  wchar_t name[260] = {};
  tFilterClass filterClass = eFC_GENERIC;

  FilterInfo() = default;
  FilterInfo(const wchar_t* filterName, tFilterClass cls);
  std::wstring getName() const { return name; }
};

/// What the library calls on a filter. Status results: S_OK for success or "accepted",
/// S_FALSE for "not accepted", a failure code otherwise.
class IFrameFilterBase : public IOrbelinUnknown {
 public:
  virtual FilterInfo getFilterInfo() const = 0;
  /// The accepted input types, in the filter's order of preference.
  virtual HRESULT getSupportedInputTypes(std::vector<FrameTypeInfo>& types) = 0;
  /// S_OK when the filter accepts this complete type as input.
  virtual HRESULT checkInputType(const FrameTypeInfo& type) = 0;
  /// Output types for a complete input type; S_FALSE when there is none.
  virtual HRESULT getTransformOutputTypes(const FrameTypeInfo& in,
                                          std::vector<FrameTypeInfo>& out) = 0;
  virtual HRESULT notifyStart(const FrameTypeInfo& in, const FrameTypeInfo& out) = 0;
  virtual HRESULT notifyStop() = 0;
  /// Processes one frame. In-place filters may get the same frame as src and dest.
  virtual HRESULT transform(const IFrame& src, IFrame& dest) = 0;
  /// 1 for filters that work in place (output type = input type), 0 for transforms.
  virtual long isInPlace() const = 0;
  /// True when the filter changes pixel data (in-place filters).
  virtual bool modifiesData() const = 0;
  /// True for a transform whose output is its input's bytes, unchanged, under another
  /// type of the same buffer size (a relabel). The library then passes the frame's
  /// memory on without calling transform().
  virtual bool passesBytesThrough() const { return false; }
};

/// Named parameters. The library reads a filter's parameters only while it holds the
/// parameter lock (it holds it around each frame the filter processes); callers that
/// change parameters of a filter that may be streaming take the lock too.
class IParameterCtrl {
 public:
  virtual HRESULT setParameter(const std::wstring& name, const VARIANT& value) = 0;
  virtual HRESULT getParameter(const std::wstring& name, VARIANT* value) = 0;
  virtual std::vector<std::wstring> getAvailableParameters() const = 0;
  virtual void lockParameters() = 0;
  virtual void unlockParameters() = 0;
  /// All parameters as text, one "name=value" line each (booleans 0/1), and back.
  /// setFilterData applies nothing when a line is malformed or names no parameter.
  virtual HRESULT getFilterData(std::string& data) = 0;
  virtual HRESULT setFilterData(const std::string& data) = 0;

 protected:
  virtual ~IParameterCtrl() = default;
};

class IFrameFilter : public IFrameFilterBase, public IParameterCtrl {};

using tFrameFilterPtr = smart_com<IFrameFilter>;
using tFrameFilterList = std::vector<IFrameFilter*>;

/// Reference counting, parameters and the library entry points for both templates.
class FrameFilterImpl_param_ : public IFrameFilter {
 public:
  explicit FrameFilterImpl_param_(const FilterInfo& info);
  FrameFilterImpl_param_(const FrameFilterImpl_param_&) = delete;
  FrameFilterImpl_param_& operator=(const FrameFilterImpl_param_&) = delete;

  // IOrbelinUnknown: the count starts at 1; release deletes the filter at 0.
  HRESULT queryInterface(const GUID& iid, void** object) override;
  unsigned long addRef() override;
  unsigned long release() override;
  /// The current reference count (for diagnostics and tests).
  unsigned long refCount() const { return refs_.refCount(); }

  // IFrameFilterBase
  FilterInfo getFilterInfo() const override { return info_; }
  HRESULT getSupportedInputTypes(std::vector<FrameTypeInfo>& types) override;
  HRESULT checkInputType(const FrameTypeInfo& type) override;
  HRESULT getTransformOutputTypes(const FrameTypeInfo& in,
                                  std::vector<FrameTypeInfo>& out) override;
  HRESULT notifyStart(const FrameTypeInfo& in, const FrameTypeInfo& out) override;
  HRESULT notifyStop() override;

  // IParameterCtrl
  HRESULT setParameter(const std::wstring& name, const VARIANT& value) override;
  HRESULT getParameter(const std::wstring& name, VARIANT* value) override;
  std::vector<std::wstring> getAvailableParameters() const override;
  void lockParameters() override { paramLock_.lock(); }
  void unlockParameters() override { paramLock_.unlock(); }
  HRESULT getFilterData(std::string& data) override;
  HRESULT setFilterData(const std::string& data) override;

  // ---- What a program's filter supplies ----------------------------------------------
  /// Appends the accepted input types (width, height, buffer size 0 = any).
  virtual void listInputTypes(std::vector<FrameTypeInfo>& types) = 0;
  /// Output types for an input type; false when there is none.
  virtual bool listOutputTypes(const FrameTypeInfo& in, std::vector<FrameTypeInfo>& out) = 0;
  /// Whether a complete input type is accepted: by default, when it matches a listed type.
  virtual bool acceptsInputType(const FrameTypeInfo& type);
  virtual bool onStreamStart(const FrameTypeInfo& in, const FrameTypeInfo& out);
  virtual void onStreamStop();

 protected:
  ~FrameFilterImpl_param_() override;

  // Parameters: the storage belongs to the filter and is read and written only under
  // the parameter lock. Integer parameters accept VT_I4, VT_R8 and VT_BOOL values and
  // are clamped into [min, max].
  void addParameter(const std::wstring& name, long* storage, long min = LONG_MIN_VALUE,
                    long max = LONG_MAX_VALUE);
  void addParameter(const std::wstring& name, bool* storage);
  void addParameter(const std::wstring& name, double* storage);
  void addParameter(const std::wstring& name, std::wstring* storage);
  /// Called under the parameter lock after a parameter was set.
  virtual void onParameterChanged(const std::wstring& name);

  static constexpr long LONG_MIN_VALUE = -2147483647L - 1;
  static constexpr long LONG_MAX_VALUE = 2147483647L;

  /// The lock the library holds around transform().
  std::recursive_mutex& parameterLock() { return paramLock_; }

 private:
  struct Param {
    VARTYPE type;
    void* storage;
    long min;
    long max;
  };
  FilterInfo info_;
  RefCounted refs_;
  std::recursive_mutex paramLock_;
  std::vector<std::pair<std::wstring, Param>> params_;
};

/// In-place filters: output type = input type, updateFrame changes the frame.
template <class T>
class IFrameUpdateFilterWrapper : public FrameFilterImpl_param_ {
 public:
  explicit IFrameUpdateFilterWrapper(const FilterInfo& info) : FrameFilterImpl_param_(info) {}

  bool listOutputTypes(const FrameTypeInfo& in, std::vector<FrameTypeInfo>& out) override {
    out.push_back(in);
    return true;
  }
  HRESULT transform(const IFrame& src, IFrame& dest) override {
    std::lock_guard lock(parameterLock());
    if (modifiesData() && dest.getPtr() != src.getPtr()) {
      if (dest.getPtr() == nullptr || src.getPtr() == nullptr)
        return E_POINTER;
      std::memcpy(dest.getPtr(), src.getPtr(),
                  std::min(src.getFrameType().buffersize, dest.getFrameType().buffersize));
    }
    return updateFrame(dest) ? S_OK : E_FAIL;
  }
  long isInPlace() const override { return 1; }
  /// The changes-data query: true when updateFrame changes pixels (the default).
  bool modifiesData() const override { return true; }

  virtual bool updateFrame(IFrame& frame) = 0;
};

template <class T>
class FrameUpdateFilterImpl : public IFrameUpdateFilterWrapper<T> {
 public:
  FrameUpdateFilterImpl() : IFrameUpdateFilterWrapper<T>(T::getStaticFilterInfo()) {}
};

/// Transform filters: transformFrame writes a destination of the negotiated output type.
template <class T>
class FrameFilterImpl : public FrameFilterImpl_param_ {
 public:
  FrameFilterImpl() : FrameFilterImpl_param_(T::getStaticFilterInfo()) {}

  HRESULT transform(const IFrame& src, IFrame& dest) override {
    std::lock_guard lock(parameterLock());
    return transformFrame(src, dest) ? S_OK : E_FAIL;
  }
  long isInPlace() const override { return 0; }
  bool modifiesData() const override { return true; }

  virtual bool transformFrame(const IFrame& src, IFrame& dest) = 0;
};

/// Filters created by name. The library provides "DeBayer" (parameters "Start Pattern",
/// "Mode"), "DeNoise" ("DeNoise Level") and "Rotate Flip" ("Rotation Angle", "Flip H",
/// "Flip V"); see orbelin/API.md.
class FilterLoader {
 public:
  /// A new filter (one reference, owned by the result); empty when there is no filter of
  /// that name. The module names where to look; empty means the library's own filters.
  static tFrameFilterPtr createFilter(const std::string& name, const std::string& module = {});
  static tFilterInfoListPtr getAvailableFrameFilters(tFilterClass filterClass = eFC_ALL);

  /// Makes a new filter with one reference.
  using tFactory = std::function<IFrameFilter*()>;
  /// Adds a filter that createFilter can make (later parts of the library and tests).
  static bool registerFilter(const std::string& name, tFilterClass filterClass, tFactory factory,
                             const std::string& module = {});
  static bool unregisterFilter(const std::string& name, const std::string& module = {});
};

}  // namespace Orbelin
