#pragma once
// Error results of the camera library. Operations that report a bool record an Error
// that Grabber::getLastError (per grabber) or Orbelin::getLastError (per thread, for
// free functions) returns afterwards.
#include <string>

namespace Orbelin {

enum tErrorEnum {
  eNOERROR = 0,
  eUNKNOWN,
  eNOT_INITIALIZED,         ///< InitLibrary has not run (or failed)
  eINVALID_PARAM_VAL,       ///< an argument is out of range or malformed
  eNO_DEVICE_OPENED,        ///< the grabber has no device
  eDEVICE_NOT_FOUND,        ///< no connected device has that name
  eDEVICE_IN_USE,           ///< the device is open in another grabber
  eDEVICE_INVALID,          ///< the device was lost (unplugged)
  eNOT_AVAILABLE,           ///< the device does not offer this (norms, flips, ...)
  eITEM_NOT_AVAILABLE,      ///< the format, norm, channel or rate is not one of the device
  eNOT_ALLOWED_WHILE_LIVE,  ///< the change needs live video stopped
  eNOT_IN_LIVEMODE,         ///< the operation needs live video running
  eNO_SINK,                 ///< no sink was set
  eINCOMPATIBLE_FILTER,     ///< a filter chain cannot be connected (type negotiation)
  eFILTER_FAILED,           ///< a frame filter reported failure
  eTIMEOUT,                 ///< a wait ran out
  eFILE_ERROR,              ///< a file could not be opened, written or read
  eXML_ERROR,               ///< an XML text is malformed or has the wrong structure
  eOUT_OF_MEMORY,
  eBACKEND_ERROR,  ///< the device backend reported a failure
};

class Error {
 public:
  Error() = default;
  Error(tErrorEnum value, std::string text = {}) : value_(value), text_(std::move(text)) {}

  bool isError() const { return value_ != eNOERROR; }
  tErrorEnum getVal() const { return value_; }
  /// Readable description, "no error" when there is none.
  std::string toString() const;
  std::wstring toStringW() const;
  const char* c_str() const;

  friend bool operator==(const Error& a, tErrorEnum b) { return a.value_ == b; }

 private:
  tErrorEnum value_ = eNOERROR;
  std::string text_;
  mutable std::string cached_;
};

/// The last error recorded on the calling thread by a free function of the library
/// (InitLibrary, image files, filter loader, sinks).
Error getLastError();
void setLastError(const Error& error);

}  // namespace Orbelin
