// The property objects over a backend device, and their XML form.
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "orbelin/src/internal.h"

namespace Orbelin::detail {

namespace {

using Backend::InterfaceKind;

// Shared by the collection and all objects made from it. The items are a snapshot, and the objects
// address them by index, so the vector must not change once objects exist. Values are not part of
// the snapshot: they are read from the device on each call.
struct Shared {
  DeviceHandlePtr handle;
  std::vector<Backend::ItemDesc> items;
};
using SharedPtr = std::shared_ptr<Shared>;

// Gives the id under which an interface kind is requested. findInterface compares against it, so
// two kinds must not share one id.
GUID iidOf(InterfaceKind k) {
  switch (k) {
    case InterfaceKind::Range:
      return IID_IVCDRangeProperty;
    case InterfaceKind::Switch:
      return IID_IVCDSwitchProperty;
    case InterfaceKind::Button:
      return IID_IVCDButtonProperty;
    case InterfaceKind::MapStrings:
      return IID_IVCDMapStringsProperty;
    case InterfaceKind::AbsoluteValue:
      return IID_IVCDAbsoluteValueProperty;
  }
  return GUID_NULL;
}

// These names are the element names in the saved XML. Changing one makes text saved with the old
// name fail in load.
const char* xmlNameOf(InterfaceKind k) {
  switch (k) {
    case InterfaceKind::Range:
      return "range";
    case InterfaceKind::Switch:
      return "switch";
    case InterfaceKind::Button:
      return "button";
    case InterfaceKind::MapStrings:
      return "mapstrings";
    case InterfaceKind::AbsoluteValue:
      return "absvalue";
  }
  return "";
}

// Tries each kind against xmlNameOf, so reading and writing use the same names. k is left unset
// when nothing matches; a new kind must be added to the list here too.
bool kindFromXmlName(const char* name, InterfaceKind& k) {
  for (InterfaceKind c : {InterfaceKind::Range, InterfaceKind::Switch, InterfaceKind::Button,
                          InterfaceKind::MapStrings, InterfaceKind::AbsoluteValue}) {
    if (std::string(name) == xmlNameOf(c)) {
      k = c;
      return true;
    }
  }
  return false;
}

// Runs fn(device) under the device lock; E_DEVICE_GONE when closed or lost.
template <class F>
HRESULT onDevice(const SharedPtr& s, F&& fn) {
  // Held for all of fn, so the state check in setLong and the write that follows it form one step
  // for other users of this lock.
  std::lock_guard l(s->handle->mutex);
  if (!s->handle->device || s->handle->lost)
    return E_DEVICE_GONE;
  return fn(*s->handle->device);
}

class ItemsImpl;
class ItemImpl;
class ElementImpl;

// Adds reference counting to an interface. The destructor is protected and release deletes the
// object, so instances must be created with new and owned through references.
template <class Base>
class Counted : public Base {
 public:
  unsigned long addRef() override { return refs_.addRefImpl(); }
  unsigned long release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    unsigned long n = refs_.releaseImpl();
    if (n == 0)
      delete this;
    return n;
  }

 protected:
  virtual ~Counted() = default;

  /// queryInterface for an object that answers its own interface `own` and the
  /// library's unknown: S_OK with a new reference, else E_NOINTERFACE (E_POINTER
  /// without somewhere to put it).
  HRESULT answerOwnInterface(const GUID& iid, const GUID& own, void** object) {
    if (object == nullptr)
      return E_POINTER;
    if (iid == own || iid == IID_IOrbelinUnknown) {
      // The reference is counted before the pointer is handed out; the caller has to release it.
      addRef();
      *object = static_cast<Base*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  RefCounted refs_;
};

// Declared early because the classes refer to each other: an element makes its parent item, and an
// item makes its elements. Each call creates a new object, so two pointers to the same property
// can differ.
smart_com<IVCDPropertyItem> makeItem(const SharedPtr& s, std::size_t i);
smart_com<IVCDPropertyElement> makeElement(const SharedPtr& s, std::size_t i, std::size_t e);
smart_com<IVCDPropertyInterface> makeInterface(const SharedPtr& s, std::size_t i, std::size_t e,
                                               std::size_t k);

// Common part of the value interfaces. The three indices pick the item, element and interface in
// the snapshot, and s_ keeps that snapshot alive even after the collection is gone. Reads and
// writes go through onDevice, so they fail with E_DEVICE_GONE once the device is closed or lost.
template <class Base>
class InterfaceImpl : public Counted<Base> {
 public:
  InterfaceImpl(SharedPtr s, std::size_t i, std::size_t e, std::size_t k)
      : s_(std::move(s)), i_(i), e_(e), k_(k) {}

  HRESULT queryInterface(const GUID& iid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    // A list also answers to the range id, because its value is an index with a minimum and a
    // maximum.
    if (iid == getInterfaceID() || iid == IID_IVCDPropertyInterface || iid == IID_IOrbelinUnknown ||
        (kind() == InterfaceKind::MapStrings && iid == IID_IVCDRangeProperty)) {
      this->addRef();
      *object = static_cast<Base*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  GUID getInterfaceID() const override { return iidOf(kind()); }
  smart_com<IVCDPropertyElement> getParent() const override { return makeElement(s_, i_, e_); }
  // Any failure to read the state counts as not available, and in isReadOnly as read-only. A lost
  // device thus reports both.
  bool isAvailable() const override {
    Backend::PropertyState st;
    return state(st) == S_OK && st.available;
  }
  bool isReadOnly() const override {
    Backend::PropertyState st;
    return state(st) != S_OK || st.readOnly;
  }

 protected:
  InterfaceKind kind() const { return desc().kind; }
  const Backend::InterfaceDesc& desc() const { return s_->items[i_].elements[e_].interfaces[k_]; }
  // The backend is addressed by ids, not by the indices, which have a meaning only within the
  // snapshot.
  Backend::PropertyAddress address() const {
    return {s_->items[i_].id, s_->items[i_].elements[e_].id, kind()};
  }
  HRESULT state(Backend::PropertyState& st) const {
    auto at = address();
    return onDevice(s_, [&](Backend::IDevice& d) { return d.getState(at, st); });
  }
  HRESULT getLong(long* out) const {
    if (out == nullptr)
      return E_POINTER;
    auto at = address();
    return onDevice(s_, [&](Backend::IDevice& d) { return d.getValue(at, *out); });
  }
  // The member pointer selects the field, so minimum, maximum, step and default share this code.
  // On failure *out is not written.
  HRESULT stateField(long Backend::PropertyState::*field, long* out) const {
    if (out == nullptr)
      return E_POINTER;
    Backend::PropertyState st;
    HRESULT hr = state(st);
    if (succeeded(hr))
      *out = st.*field;
    return hr;
  }
  // Checks in order that the state can be read, that writing is allowed and that the value lies
  // within the limits, both included. The step is not checked: a value between two steps goes to
  // the device as it is.
  HRESULT setLong(long value) {
    auto at = address();
    return onDevice(s_, [&](Backend::IDevice& d) {
      Backend::PropertyState st;
      HRESULT hr = d.getState(at, st);
      if (failed(hr))
        return hr;
      if (!st.available || st.readOnly)
        return E_ACCESSDENIED;
      // Switches are exempt from the limits, since setSwitch has already reduced the value to 0 or
      // 1.
      if (at.kind != InterfaceKind::Switch && (value < st.min || value > st.max))
        return E_INVALIDARG;
      return d.setValue(at, value);
    });
  }

  SharedPtr s_;
  std::size_t i_, e_, k_;
};

/// The range operations, shared by plain ranges and by lists (a list is a range of
/// indices with a text for each).
template <class Base>
class RangeOperations : public InterfaceImpl<Base> {
 public:
  using InterfaceImpl<Base>::InterfaceImpl;
  HRESULT getRangeMin(long* v) const override {
    return this->stateField(&Backend::PropertyState::min, v);
  }
  HRESULT getRangeMax(long* v) const override {
    return this->stateField(&Backend::PropertyState::max, v);
  }
  HRESULT getDelta(long* v) const override {
    return this->stateField(&Backend::PropertyState::delta, v);
  }
  HRESULT getDefault(long* v) const override {
    return this->stateField(&Backend::PropertyState::def, v);
  }
  HRESULT getValue(long* v) const override { return this->getLong(v); }
  HRESULT setValue(long v) override { return this->setLong(v); }
};

using RangeImpl = RangeOperations<IVCDRangeProperty>;

// Callers see -1 for on and 0 for off, while the device is given 1 and 0. setSwitch(5) writes 1,
// and if the device then reports 1, getSwitch returns -1.
class SwitchImpl : public InterfaceImpl<IVCDSwitchProperty> {
 public:
  using InterfaceImpl::InterfaceImpl;
  HRESULT getSwitch(long* v) const override {
    HRESULT hr = getLong(v);
    if (succeeded(hr))
      *v = *v != 0 ? -1 : 0;
    return hr;
  }
  HRESULT setSwitch(long v) override { return setLong(v != 0 ? 1 : 0); }
  HRESULT getDefault(long* v) const override {
    HRESULT hr = stateField(&Backend::PropertyState::def, v);
    // The default gets the same mapping as the value, so the two can be compared. A failed read
    // leaves *v alone.
    if (succeeded(hr))
      *v = *v != 0 ? -1 : 0;
    return hr;
  }
};

class ButtonImpl : public InterfaceImpl<IVCDButtonProperty> {
 public:
  using InterfaceImpl::InterfaceImpl;
  // Shares the availability and read-only check with the value writers; there is no value to test
  // against limits.
  HRESULT push() override {
    auto at = address();
    return onDevice(s_, [&](Backend::IDevice& d) {
      Backend::PropertyState st;
      HRESULT hr = d.getState(at, st);
      if (failed(hr))
        return hr;
      if (!st.available || st.readOnly)
        return E_ACCESSDENIED;
      return d.push(at);
    });
  }
};

// The stored value is an index into the description's strings. The inherited range methods work on
// that index, and the text methods translate it.
class MapStringsImpl : public RangeOperations<IVCDMapStringsProperty> {
 public:
  using RangeOperations::RangeOperations;
  // Comes from the snapshot and needs no device, so it works even after the device was lost.
  HRESULT getStrings(std::vector<std::wstring>* out) const override {
    if (out == nullptr)
      return E_POINTER;
    *out = desc().strings;
    return S_OK;
  }
  HRESULT getString(std::wstring* out) const override {
    if (out == nullptr)
      return E_POINTER;
    long v = 0;
    HRESULT hr = getLong(&v);
    if (failed(hr))
      return hr;
    const auto& s = desc().strings;
    // The index comes from the device and the strings from the snapshot, so the two are checked
    // against each other before the vector is accessed.
    if (v < 0 || v >= static_cast<long>(s.size()))
      return E_UNEXPECTED;
    *out = s[static_cast<std::size_t>(v)];
    return S_OK;
  }
  HRESULT setString(const std::wstring& text) override {
    const auto& s = desc().strings;
    // Needs an exact match, and of equal strings the first one counts. In {"Off", "Low", "High"},
    // "High" gives index 2, which setLong still checks against the device's current limits.
    auto it = std::find(s.begin(), s.end(), text);
    if (it == s.end())
      return E_INVALIDARG;
    return setLong(static_cast<long>(it - s.begin()));
  }
};

// The same pattern with floating-point values, in the unit the description names. Its limits come
// from separate fields of the state, independent of those of the integer range.
class AbsImpl : public InterfaceImpl<IVCDAbsoluteValueProperty> {
 public:
  using InterfaceImpl::InterfaceImpl;
  HRESULT getRangeMin(double* v) const override {
    return absField(&Backend::PropertyState::absMin, v);
  }
  HRESULT getRangeMax(double* v) const override {
    return absField(&Backend::PropertyState::absMax, v);
  }
  HRESULT getDefault(double* v) const override {
    return absField(&Backend::PropertyState::absDef, v);
  }
  HRESULT getValue(double* v) const override {
    if (v == nullptr)
      return E_POINTER;
    auto at = address();
    return onDevice(s_, [&](Backend::IDevice& d) { return d.getAbsValue(at, *v); });
  }
  HRESULT setValue(double v) override {
    // NaN must be caught here: both comparisons with the limits below are false for it, so it
    // would pass as a valid value.
    if (!std::isfinite(v))
      return E_INVALIDARG;
    auto at = address();
    return onDevice(s_, [&](Backend::IDevice& d) {
      Backend::PropertyState st;
      HRESULT hr = d.getState(at, st);
      if (failed(hr))
        return hr;
      if (!st.available || st.readOnly)
        return E_ACCESSDENIED;
      // Out-of-range values are refused here, whereas loading saved values clamps them.
      if (v < st.absMin || v > st.absMax)
        return E_INVALIDARG;
      return d.setAbsValue(at, v);
    });
  }
  std::wstring getUnit() const override { return desc().unit; }

 private:
  // Counterpart of stateField for the floating-point fields; here too *out is written only on
  // success.
  HRESULT absField(double Backend::PropertyState::*field, double* out) const {
    if (out == nullptr)
      return E_POINTER;
    Backend::PropertyState st;
    HRESULT hr = state(st);
    if (succeeded(hr))
      *out = st.*field;
    return hr;
  }
};

class ElementImpl : public Counted<IVCDPropertyElement> {
 public:
  ElementImpl(SharedPtr s, std::size_t i, std::size_t e) : s_(std::move(s)), i_(i), e_(e) {}
  HRESULT queryInterface(const GUID& iid, void** object) override {
    const HRESULT own = answerOwnInterface(iid, IID_IVCDPropertyElement, object);
    // Covers success as well as a null object pointer, so the assignments below can rely on having
    // somewhere to write.
    if (own != E_NOINTERFACE)
      return own;
    // Asking an element for a value interface gives that interface.
    auto itf = findInterface(iid);
    // An interface found this way is a separate object. detach gives its reference to the caller;
    // without it the smart pointer would release the object on return.
    if (itf) {
      *object = itf.detach();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  GUID getElementID() const override { return desc().id; }
  std::wstring getName() const override { return desc().name; }
  smart_com<IVCDPropertyItem> getParent() const override { return makeItem(s_, i_); }
  long getInterfaceCount() const override { return static_cast<long>(desc().interfaces.size()); }
  smart_com<IVCDPropertyInterface> getInterface(long index) const override {
    // A negative or too large index gives an empty pointer, not an error. The item and collection
    // getters do the same.
    if (index < 0 || index >= getInterfaceCount())
      return {};
    return makeInterface(s_, i_, e_, static_cast<std::size_t>(index));
  }
  smart_com<IVCDPropertyInterface> findInterface(const GUID& iid) const override {
    const auto& itfs = desc().interfaces;
    for (std::size_t k = 0; k < itfs.size(); ++k) {
      // Compares the exact kind and takes the first hit. The element's queryInterface relies on
      // this search for value interfaces.
      if (iidOf(itfs[k].kind) == iid)
        return makeInterface(s_, i_, e_, k);
    }
    return {};
  }

 private:
  const Backend::ElementDesc& desc() const { return s_->items[i_].elements[e_]; }
  SharedPtr s_;
  std::size_t i_, e_;
};

class ItemImpl : public Counted<IVCDPropertyItem> {
 public:
  // Holds just the snapshot and an index, so creating an item does not touch the device.
  ItemImpl(SharedPtr s, std::size_t i) : s_(std::move(s)), i_(i) {}
  HRESULT queryInterface(const GUID& iid, void** object) override {
    return answerOwnInterface(iid, IID_IVCDPropertyItem, object);
  }
  GUID getItemID() const override { return s_->items[i_].id; }
  std::wstring getName() const override { return s_->items[i_].name; }
  long getElementCount() const override { return static_cast<long>(s_->items[i_].elements.size()); }
  // Bounds are tested on the signed index before the cast, as a negative one would become a huge
  // unsigned number.
  smart_com<IVCDPropertyElement> getElement(long index) const override {
    if (index < 0 || index >= getElementCount())
      return {};
    return makeElement(s_, i_, static_cast<std::size_t>(index));
  }
  smart_com<IVCDPropertyElement> findElement(const GUID& id) const override {
    const auto& els = s_->items[i_].elements;
    for (std::size_t e = 0; e < els.size(); ++e) {
      if (els[e].id == id)
        return makeElement(s_, i_, e);
    }
    return {};
  }

 private:
  SharedPtr s_;
  std::size_t i_;
};

smart_com<IVCDPropertyItem> makeItem(const SharedPtr& s, std::size_t i) {
  return smart_com<IVCDPropertyItem>::attach(new ItemImpl(s, i));
}
smart_com<IVCDPropertyElement> makeElement(const SharedPtr& s, std::size_t i, std::size_t e) {
  return smart_com<IVCDPropertyElement>::attach(new ElementImpl(s, i, e));
}
smart_com<IVCDPropertyInterface> makeInterface(const SharedPtr& s, std::size_t i, std::size_t e,
                                               std::size_t k) {
  // Stays null for a kind the switch does not list, so a new kind needs a case here as well as in
  // iidOf and xmlNameOf.
  IVCDPropertyInterface* p = nullptr;
  switch (s->items[i].elements[e].interfaces[k].kind) {
    case InterfaceKind::Range:
      p = new RangeImpl(s, i, e, k);
      break;
    case InterfaceKind::Switch:
      p = new SwitchImpl(s, i, e, k);
      break;
    case InterfaceKind::Button:
      p = new ButtonImpl(s, i, e, k);
      break;
    case InterfaceKind::MapStrings:
      p = new MapStringsImpl(s, i, e, k);
      break;
    case InterfaceKind::AbsoluteValue:
      p = new AbsImpl(s, i, e, k);
      break;
  }
  return smart_com<IVCDPropertyInterface>::attach(p);
}

// ---- The collection and its XML form -----------------------------------------------------

constexpr const char* kRoot = "vcdpropertyitems";

// One value read from the XML, kept until the whole text has been checked. isAbs tells which of
// the two numbers is filled in, and line is there for the error message.
struct SavedValue {
  Backend::PropertyAddress at;
  bool isAbs = false;
  long value = 0;
  double absValue = 0.0;
  int line = 0;
};

// The root of the object tree, and the place where all values are saved and restored together.
// Lookups walk the snapshot in order, and the first matching id wins.
class ItemsImpl : public Counted<IVCDPropertyItems> {
 public:
  explicit ItemsImpl(SharedPtr s) : s_(std::move(s)) {}
  HRESULT queryInterface(const GUID& iid, void** object) override {
    return answerOwnInterface(iid, IID_IVCDPropertyItems, object);
  }
  long getCount() const override { return static_cast<long>(s_->items.size()); }
  smart_com<IVCDPropertyItem> getItem(long index) const override {
    if (index < 0 || index >= getCount())
      return {};
    return makeItem(s_, static_cast<std::size_t>(index));
  }
  std::vector<smart_com<IVCDPropertyItem>> getItems() const override {
    std::vector<smart_com<IVCDPropertyItem>> v;
    for (std::size_t i = 0; i < s_->items.size(); ++i)
      v.push_back(makeItem(s_, i));
    return v;
  }
  smart_com<IVCDPropertyItem> findItem(const GUID& id) const override {
    for (std::size_t i = 0; i < s_->items.size(); ++i) {
      if (s_->items[i].id == id)
        return makeItem(s_, i);
    }
    return {};
  }
  // Text that is not a valid id gives an empty pointer, just like an unknown id.
  smart_com<IVCDPropertyItem> findItem(const std::wstring& id) const override {
    auto g = guidFromString(id);
    return g ? findItem(*g) : smart_com<IVCDPropertyItem>();
  }
  smart_com<IVCDPropertyElement> findElement(const GUID& item, const GUID& element) const override {
    auto it = findItem(item);
    return it ? it->findElement(element) : smart_com<IVCDPropertyElement>();
  }
  // Expects the item id and the element id joined by a colon. The split is at the first colon, and
  // both halves must be valid ids.
  smart_com<IVCDPropertyElement> findElement(const std::wstring& path) const override {
    auto colon = path.find(L':');
    if (colon == std::wstring::npos)
      return {};
    auto item = guidFromString(std::wstring_view(path).substr(0, colon));
    auto element = guidFromString(std::wstring_view(path).substr(colon + 1));
    if (!item || !element)
      return {};
    return findElement(*item, *element);
  }
  smart_com<IVCDPropertyInterface> findInterface(const GUID& item, const GUID& element,
                                                 const GUID& iid) const override {
    auto el = findElement(item, element);
    return el ? el->findInterface(iid) : smart_com<IVCDPropertyInterface>();
  }

  // Writes nested item and element nodes, with one child per readable value named by xmlNameOf.
  // The lock is taken anew for each value, so the result is not a picture of a single moment. xml
  // is assigned at the very end and keeps its old content if an error is returned.
  Error save(std::wstring& xml) const override {
    tinyxml2::XMLDocument doc;
    auto* root = doc.NewElement(kRoot);
    root->SetAttribute("version", 1);
    doc.InsertEndChild(root);
    for (const auto& item : s_->items) {
      auto* ie = root->InsertNewChildElement("item");
      ie->SetAttribute("id", guidToString(item.id).c_str());
      ie->SetAttribute("name", toUtf8(item.name).c_str());
      for (const auto& el : item.elements) {
        auto* ee = ie->InsertNewChildElement("element");
        ee->SetAttribute("id", guidToString(el.id).c_str());
        ee->SetAttribute("name", toUtf8(el.name).c_str());
        for (const auto& itf : el.interfaces) {
          // A button has no value to store, and load refuses such an entry.
          if (itf.kind == InterfaceKind::Button)
            continue;
          Backend::PropertyAddress at{item.id, el.id, itf.kind};
          if (itf.kind == InterfaceKind::AbsoluteValue) {
            double v = 0;
            if (failed(onDevice(s_, [&](Backend::IDevice& d) { return d.getAbsValue(at, v); })))
              continue;
            ee->InsertNewChildElement(xmlNameOf(itf.kind))->SetAttribute("value", v);
          } else {
            long v = 0;
            HRESULT hr = onDevice(s_, [&](Backend::IDevice& d) { return d.getValue(at, v); });
            // A lost device ends the save, because the reads after it would fail too. Other
            // failures leave out just the one value.
            if (hr == E_DEVICE_GONE)
              return Error(eDEVICE_INVALID, "the device was closed or lost");
            if (failed(hr))
              continue;
            // The cast selects the 64-bit overload whatever the width of long is on the platform.
            ee->InsertNewChildElement(xmlNameOf(itf.kind))
                ->SetAttribute("value", static_cast<std::int64_t>(v));
          }
        }
      }
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    xml = toWide(printer.CStr());
    return Error();
  }

  // Works in two phases: the whole text is parsed and checked into a list, then apply writes it. A
  // malformed entry anywhere therefore returns an error before the device has been changed.
  Error load(const std::wstring& xml) override {
    tinyxml2::XMLDocument doc;
    const std::string text = toUtf8(xml);
    if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
      return Error(eXML_ERROR, std::string("the property text is not XML: ") + doc.ErrorStr());
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (root == nullptr)
      return Error(eXML_ERROR, "the property text has no element");
    // Also accepts the expected element one level down, as the first child element of another
    // root, so the text may be wrapped in a surrounding element.
    if (std::string(root->Name()) != kRoot) {
      const tinyxml2::XMLElement* inner = root->FirstChildElement();
      if (inner == nullptr || std::string(inner->Name()) != kRoot) {
        return Error(eXML_ERROR, std::string("expected the element \"") + kRoot + "\", found \"" +
                                     root->Name() + "\"");
      }
      root = inner;
    }
    std::vector<SavedValue> values;
    auto bad = [](const tinyxml2::XMLElement* e, const std::string& what) {
      return Error(eXML_ERROR, "line " + std::to_string(e->GetLineNum()) + ": " + what);
    };
    // Walks item, element and value nodes, and an unknown node at any level fails the load. The
    // "name" attributes are not read; only the ids identify a property.
    for (const auto* ie = root->FirstChildElement(); ie; ie = ie->NextSiblingElement()) {
      if (std::string(ie->Name()) != "item")
        return bad(ie, std::string("unexpected element \"") + ie->Name() + "\"");
      const char* iid = ie->Attribute("id");
      // The attribute is null when missing, and a string_view must not be built from a null
      // pointer.
      auto itemId = iid ? guidFromString(std::string_view(iid)) : std::nullopt;
      if (!itemId)
        return bad(ie, "an item without a valid \"id\"");
      for (const auto* ee = ie->FirstChildElement(); ee; ee = ee->NextSiblingElement()) {
        if (std::string(ee->Name()) != "element") {
          return bad(ee, std::string("unexpected element \"") + ee->Name() + "\"");
        }
        const char* eid = ee->Attribute("id");
        auto elementId = eid ? guidFromString(std::string_view(eid)) : std::nullopt;
        if (!elementId)
          return bad(ee, "an element without a valid \"id\"");
        for (const auto* ve = ee->FirstChildElement(); ve; ve = ve->NextSiblingElement()) {
          InterfaceKind kind;
          if (!kindFromXmlName(ve->Name(), kind) || kind == InterfaceKind::Button) {
            return bad(ve, std::string("unexpected element \"") + ve->Name() + "\"");
          }
          SavedValue sv;
          sv.at = {*itemId, *elementId, kind};
          sv.line = ve->GetLineNum();
          if (kind == InterfaceKind::AbsoluteValue) {
            sv.isAbs = true;
            // NaN and infinity are rejected here, since std::clamp in apply would hand a NaN
            // through unchanged.
            if (ve->QueryDoubleAttribute("value", &sv.absValue) != tinyxml2::XML_SUCCESS ||
                !std::isfinite(sv.absValue)) {
              return bad(ve, "a value that is not a number");
            }
          } else {
            std::int64_t v = 0;
            // Limits the value to 32 bits, so the cast to long loses nothing where long has that
            // width and a text loads alike on all platforms.
            if (ve->QueryInt64Attribute("value", &v) != tinyxml2::XML_SUCCESS ||
                v < -2147483648LL || v > 2147483647LL) {
              return bad(ve, "a value that is not an integer");
            }
            sv.value = static_cast<long>(v);
          }
          values.push_back(sv);
        }
      }
    }
    return apply(values);
  }

 private:
  // Returns null if the device lacks the item, the element or the interface kind. The pointer
  // refers into the snapshot.
  const Backend::InterfaceDesc* find(const Backend::PropertyAddress& at,
                                     bool& hasRangeSibling) const {
    hasRangeSibling = false;
    for (const auto& item : s_->items) {
      if (item.id != at.item)
        continue;
      for (const auto& el : item.elements) {
        if (el.id != at.element)
          continue;
        const Backend::InterfaceDesc* found = nullptr;
        // Runs through all interfaces even after a match, because the range or list that sets
        // hasRangeSibling may come later.
        for (const auto& itf : el.interfaces) {
          if (itf.kind == at.kind)
            found = &itf;
          if (itf.kind == InterfaceKind::Range || itf.kind == InterfaceKind::MapStrings)
            hasRangeSibling = true;
        }
        return found;
      }
    }
    return nullptr;
  }

  // Writes the values one after another and goes on after a refusal. Entries the device does not
  // have, or that are unavailable or read-only at their turn, are skipped without an error.
  Error apply(const std::vector<SavedValue>& values) {
    // Automatic modes that end up off go first (so that values become writable), those
    // that end up on go last (so that they take over from the values).
    auto isAuto = [](const SavedValue& v) {
      return v.at.element == VCDElement_Auto && v.at.kind == InterfaceKind::Switch;
    };
    // Three passes build the order, and each keeps the order of the text. Auto on, value 50 and
    // another auto off become off, 50, on. The pointers refer into values, which must outlive
    // them.
    std::vector<const SavedValue*> order;
    for (const auto& v : values)
      if (isAuto(v) && v.value == 0)
        order.push_back(&v);
    for (const auto& v : values)
      if (!isAuto(v))
        order.push_back(&v);
    for (const auto& v : values)
      if (isAuto(v) && v.value != 0)
        order.push_back(&v);
    Error result;
    for (const SavedValue* v : order) {
      bool rangeSibling = false;
      if (find(v->at, rangeSibling) == nullptr)
        continue;  // not a property of this device
      // An element with both forms would otherwise be written twice. The sibling is looked up in
      // the device's description, not in the saved text.
      if (v->isAbs && rangeSibling)
        continue;  // the integer form carries it
      HRESULT hr = onDevice(s_, [&](Backend::IDevice& d) {
        // Read again for each value, as an earlier write, such as turning an automatic mode off,
        // can change what is writable.
        Backend::PropertyState st;
        HRESULT r = d.getState(v->at, st);
        if (failed(r))
          return r;
        if (!st.available || st.readOnly)
          return S_FALSE;
        if (v->isAbs) {
          // Unlike setValue, loading pulls values outside the limits to the nearest one: with
          // limits 0 and 10, a saved 12.5 is written as 10.
          return d.setAbsValue(v->at, std::clamp(v->absValue, st.absMin, st.absMax));
        }
        long value = v->value;
        if (v->at.kind == InterfaceKind::Switch) {
          value = value != 0 ? 1 : 0;
        } else {
          value = std::clamp(value, st.min, st.max);
          // Rounds down to the step grid that starts at the minimum. With minimum 10 and step 4,
          // 21 becomes 10 + 11 / 4 * 4 = 18. Clamping first ensures that the difference is not
          // negative.
          if (st.delta > 1)
            value = st.min + (value - st.min) / st.delta * st.delta;
        }
        return d.setValue(v->at, value);
      });
      // Stops at once; values written before this point stay written.
      if (hr == E_DEVICE_GONE)
        return Error(eDEVICE_INVALID, "the device was closed or lost");
      // Only the first refusal is reported, with its line in the text, although the remaining
      // values are still tried.
      if (failed(hr) && !result.isError()) {
        result = Error(eBACKEND_ERROR,
                       "line " + std::to_string(v->line) + ": the device refused the value");
      }
    }
    return result;
  }

  SharedPtr s_;
};

}  // namespace

// Reads the descriptions once, under the device lock, and hands them to the collection. A closed
// or lost device gives an empty pointer, and so does one without properties, so callers must test
// the result.
tVCDPropertyItemsPtr makePropertyItems(const DeviceHandlePtr& handle) {
  auto s = std::make_shared<Shared>();
  s->handle = handle;
  {
    std::lock_guard l(handle->mutex);
    if (!handle->device || handle->lost)
      return {};
    s->items = handle->device->properties();
  }
  if (s->items.empty())
    return {};
  return tVCDPropertyItemsPtr::attach(new ItemsImpl(s));
}

}  // namespace Orbelin::detail
