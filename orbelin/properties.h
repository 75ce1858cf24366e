#pragma once
// Camera properties. A device's properties are items (brightness, exposure, white
// balance, ...), each item has elements (value, automatic mode, one push, or special
// ones such as white balance red), and each element offers interfaces (range, switch,
// button, list of strings, absolute value) that read and write it.
//
// All objects are reference counted (IOrbelinUnknown; use smart_com). They stay valid
// while held, also after the device was closed or lost: their value operations then
// fail with E_DEVICE_GONE. Value operations return a status; writes to an element that
// is read-only or not available fail with E_ACCESSDENIED, values outside the range with
// E_INVALIDARG. A switch reads -1 when on and 0 when off; writing takes -1 (or any
// non-zero value) for on and 0 for off.
#include <string>
#include <vector>

#include "orbelin/error.h"
#include "orbelin/types.h"

namespace Orbelin {

// ---- Item identifiers ------------------------------------------------------------
inline constexpr GUID VCDID_Brightness = makeGUID("{284C0E06-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_Contrast = makeGUID("{284C0E07-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_Hue = makeGUID("{284C0E08-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_Saturation = makeGUID("{284C0E09-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_Sharpness = makeGUID("{284C0E0A-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_Gamma = makeGUID("{284C0E0B-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_ColorEnable = makeGUID("{284C0E0C-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_WhiteBalance = makeGUID("{284C0E0D-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_BacklightCompensation =
    makeGUID("{284C0E0E-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_Gain = makeGUID("{284C0E0F-010B-45BF-8291-09D90A459B28}");
inline constexpr GUID VCDID_Pan = makeGUID("{90D5702A-E43B-4366-AAEB-7A7A10B448B4}");
inline constexpr GUID VCDID_Tilt = makeGUID("{90D5702B-E43B-4366-AAEB-7A7A10B448B4}");
inline constexpr GUID VCDID_Roll = makeGUID("{90D5702C-E43B-4366-AAEB-7A7A10B448B4}");
inline constexpr GUID VCDID_Zoom = makeGUID("{90D5702D-E43B-4366-AAEB-7A7A10B448B4}");
inline constexpr GUID VCDID_Exposure = makeGUID("{90D5702E-E43B-4366-AAEB-7A7A10B448B4}");
inline constexpr GUID VCDID_Iris = makeGUID("{90D5702F-E43B-4366-AAEB-7A7A10B448B4}");
inline constexpr GUID VCDID_Focus = makeGUID("{90D57030-E43B-4366-AAEB-7A7A10B448B4}");
inline constexpr GUID VCDID_TriggerMode = makeGUID("{90D57031-E43B-4366-AAEB-7A7A10B448B4}");
/// Partial scan: the ROI offsets and auto-centring of ROI formats.
inline constexpr GUID VCDID_PartialScanOffset = makeGUID("{2CED6FD6-AB4D-4C74-904C-D682E53B9CC5}");

// ---- Element identifiers -----------------------------------------------------------
inline constexpr GUID VCDElement_Value = makeGUID("{B57D3000-0AC6-4819-A609-272A33140ACA}");
inline constexpr GUID VCDElement_Auto = makeGUID("{B57D3001-0AC6-4819-A609-272A33140ACA}");
inline constexpr GUID VCDElement_OnePush = makeGUID("{B57D3002-0AC6-4819-A609-272A33140ACA}");
inline constexpr GUID VCDElement_WhiteBalanceRed =
    makeGUID("{6519038A-1AD8-4E91-9021-66D64090CC85}");
inline constexpr GUID VCDElement_WhiteBalanceBlue =
    makeGUID("{6519038B-1AD8-4E91-9021-66D64090CC85}");
inline constexpr GUID VCDElement_WhiteBalanceGreen =
    makeGUID("{8407E480-175A-498C-8171-08BD987CC1AC}");
inline constexpr GUID VCDElement_PartialScanOffsetX =
    makeGUID("{5E59F654-7B47-4458-B4C6-5D4F0D175FC1}");
inline constexpr GUID VCDElement_PartialScanOffsetY =
    makeGUID("{87FB6C02-98A8-46B0-B18D-6442D9775CD3}");
inline constexpr GUID VCDElement_PartialScanAutoCenter =
    makeGUID("{36EAA683-3321-44BE-9D73-E1FD4C3FDB87}");
/// Software trigger: a button that fires the trigger once.
inline constexpr GUID VCDElement_SoftwareTrigger =
    makeGUID("{FDB4003C-552C-4FAA-B87B-42E888D54147}");

// ---- Interface identifiers ----------------------------------------------------------
inline constexpr GUID IID_IVCDRangeProperty = makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E03}");
inline constexpr GUID IID_IVCDSwitchProperty = makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E04}");
inline constexpr GUID IID_IVCDButtonProperty = makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E05}");
inline constexpr GUID IID_IVCDMapStringsProperty =
    makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E06}");
inline constexpr GUID IID_IVCDAbsoluteValueProperty =
    makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E08}");
inline constexpr GUID IID_IVCDPropertyInterface =
    makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E00}");
inline constexpr GUID IID_IVCDPropertyElement = makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E01}");
inline constexpr GUID IID_IVCDPropertyItem = makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E02}");
inline constexpr GUID IID_IVCDPropertyItems = makeGUID("{99B44940-BFE1-4083-ADA1-BE703F4B8E0F}");

class IVCDPropertyElement;
class IVCDPropertyItem;

/// Base of the five value interfaces.
class IVCDPropertyInterface : public IOrbelinUnknown {
 public:
  virtual GUID getInterfaceID() const = 0;
  /// The element this interface belongs to (a new reference).
  virtual smart_com<IVCDPropertyElement> getParent() const = 0;
  /// False while the device cannot use the element now (for example a value under
  /// automatic control of a camera that locks it), or after the device was lost.
  virtual bool isAvailable() const = 0;
  virtual bool isReadOnly() const = 0;
};

/// Integer values in [min, max] in steps of delta.
class IVCDRangeProperty : public IVCDPropertyInterface {
 public:
  virtual HRESULT getRangeMin(long* value) const = 0;
  virtual HRESULT getRangeMax(long* value) const = 0;
  virtual HRESULT getDelta(long* value) const = 0;
  virtual HRESULT getDefault(long* value) const = 0;
  virtual HRESULT getValue(long* value) const = 0;
  virtual HRESULT setValue(long value) = 0;
};

class IVCDSwitchProperty : public IVCDPropertyInterface {
 public:
  virtual HRESULT getSwitch(long* value) const = 0;
  virtual HRESULT setSwitch(long value) = 0;
  virtual HRESULT getDefault(long* value) const = 0;
};

class IVCDButtonProperty : public IVCDPropertyInterface {
 public:
  virtual HRESULT push() = 0;
};

/// A value chosen from a list of texts; the range value is the index into the list.
class IVCDMapStringsProperty : public IVCDRangeProperty {
 public:
  virtual HRESULT getStrings(std::vector<std::wstring>* strings) const = 0;
  virtual HRESULT getString(std::wstring* text) const = 0;
  virtual HRESULT setString(const std::wstring& text) = 0;
};

/// The value in physical units (seconds for exposure, dB for gain).
class IVCDAbsoluteValueProperty : public IVCDPropertyInterface {
 public:
  virtual HRESULT getRangeMin(double* value) const = 0;
  virtual HRESULT getRangeMax(double* value) const = 0;
  virtual HRESULT getDefault(double* value) const = 0;
  virtual HRESULT getValue(double* value) const = 0;
  virtual HRESULT setValue(double value) = 0;
  /// Unit text: "s", "dB", "%", or empty.
  virtual std::wstring getUnit() const = 0;
};

class IVCDPropertyElement : public IOrbelinUnknown {
 public:
  virtual GUID getElementID() const = 0;
  virtual std::wstring getName() const = 0;
  virtual smart_com<IVCDPropertyItem> getParent() const = 0;
  virtual long getInterfaceCount() const = 0;
  virtual smart_com<IVCDPropertyInterface> getInterface(long index) const = 0;
  /// The interface of that identifier, empty when the element has none.
  virtual smart_com<IVCDPropertyInterface> findInterface(const GUID& iid) const = 0;
  template <class T>
  smart_com<T> findInterfaceT(const GUID& iid) const {
    auto itf = findInterface(iid);
    return smart_com<T>(static_cast<T*>(itf.get()));
  }
};

class IVCDPropertyItem : public IOrbelinUnknown {
 public:
  virtual GUID getItemID() const = 0;
  virtual std::wstring getName() const = 0;
  virtual long getElementCount() const = 0;
  virtual smart_com<IVCDPropertyElement> getElement(long index) const = 0;
  virtual smart_com<IVCDPropertyElement> findElement(const GUID& elementId) const = 0;
};

/// All property items of a device (Grabber::getAvailableVCDProperties).
class IVCDPropertyItems : public IOrbelinUnknown {
 public:
  virtual long getCount() const = 0;
  virtual smart_com<IVCDPropertyItem> getItem(long index) const = 0;
  /// The items in the device's order.
  virtual std::vector<smart_com<IVCDPropertyItem>> getItems() const = 0;
  virtual smart_com<IVCDPropertyItem> findItem(const GUID& itemId) const = 0;
  /// By the identifier's text (registry form).
  virtual smart_com<IVCDPropertyItem> findItem(const std::wstring& itemId) const = 0;
  virtual smart_com<IVCDPropertyElement> findElement(const GUID& itemId,
                                                     const GUID& elementId) const = 0;
  /// By the text "<item id>:<element id>", both in registry form.
  virtual smart_com<IVCDPropertyElement> findElement(const std::wstring& path) const = 0;
  virtual smart_com<IVCDPropertyInterface> findInterface(const GUID& itemId, const GUID& elementId,
                                                         const GUID& iid) const = 0;
  template <class T>
  smart_com<T> findInterfaceT(const GUID& itemId, const GUID& elementId, const GUID& iid) const {
    auto itf = findInterface(itemId, elementId, iid);
    return smart_com<T>(static_cast<T*>(itf.get()));
  }

  /// Writes every readable value of every item into an XML text (UTF-16 in a wide
  /// string); see docs/architecture.md for the structure. Read-only and unavailable
  /// values are written too and skipped when loading.
  virtual Error save(std::wstring& xml) const = 0;
  /// Applies a text written by save. The root element, or the first child element of
  /// the root (so the text may come wrapped in an element of the caller), must be the
  /// "vcdpropertyitems" element. Malformed texts change nothing and give an eXML_ERROR
  /// that names the problem. Items, elements or interfaces the device does not have are
  /// skipped; values outside the range are clamped into it.
  virtual Error load(const std::wstring& xml) = 0;
};

using tVCDPropertyItemsPtr = smart_com<IVCDPropertyItems>;

}  // namespace Orbelin
