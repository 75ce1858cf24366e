#pragma once
// The registry profile as Qt-free code sees it: integer and string values by
// section and name. The program's store (profile_store_qt.h) keeps them in the
// application's profile; MemoryProfileStore keeps them in memory (tests, tools).
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvi::server {

class IProfileStore {
 public:
  virtual ~IProfileStore() = default;
  virtual int getInt(const std::wstring& section, const std::wstring& entry,
                     int defaultValue) const = 0;
  /// The value, or nothing when the entry is missing (a stored empty value is
  /// an empty string).
  virtual std::optional<std::wstring> findString(const std::wstring& section,
                                                 const std::wstring& entry) const = 0;
  virtual bool writeInt(const std::wstring& section, const std::wstring& entry, int value) = 0;
  virtual bool writeString(const std::wstring& section, const std::wstring& entry,
                           const std::wstring& value) = 0;

  std::wstring getString(const std::wstring& section, const std::wstring& entry,
                         const std::wstring& defaultValue) const {
    return findString(section, entry).value_or(defaultValue);
  }
};

/// A profile held in memory. Values keep the type they were written with; an integer
/// read of a string value (or the other way round) gives the default.
class MemoryProfileStore : public IProfileStore {
 public:
  int getInt(const std::wstring& section, const std::wstring& entry,
             int defaultValue) const override {
    const auto it = ints_.find({section, entry});
    return it == ints_.end() ? defaultValue : it->second;
  }
  std::optional<std::wstring> findString(const std::wstring& section,
                                         const std::wstring& entry) const override {
    const auto it = strings_.find({section, entry});
    if (it == strings_.end())
      return std::nullopt;
    return it->second;
  }
  bool writeInt(const std::wstring& section, const std::wstring& entry, int value) override {
    ints_[{section, entry}] = value;
    order_.push_back(entry);
    return true;
  }
  bool writeString(const std::wstring& section, const std::wstring& entry,
                   const std::wstring& value) override {
    strings_[{section, entry}] = value;
    order_.push_back(entry);
    return true;
  }
  bool has(const std::wstring& section, const std::wstring& entry) const {
    return ints_.count({section, entry}) != 0 || strings_.count({section, entry}) != 0;
  }
  /// The value names in the order they were written.
  const std::vector<std::wstring>& writeOrder() const { return order_; }

 private:
  using Key = std::pair<std::wstring, std::wstring>;
  std::map<Key, int> ints_;
  std::map<Key, std::wstring> strings_;
  std::vector<std::wstring> order_;
};

}  // namespace zorvi::server
