#pragma once
// The library's shared pointer: one heap counter, changed atomically, next to a
// pointer to the object. The object is deleted through its (virtual) destructor
// when the last pointer goes. An empty pointer still owns a counter (value 1) and
// a null object pointer, so copying an empty pointer shares that counter too.
//
// Thread safety is that of std::shared_ptr: different smart_ptr objects that share
// one counter may be copied and destroyed on different threads at the same time;
// one smart_ptr object must not be written on one thread while another reads it.
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace Orbelin {

/// Counting policy of smart_ptr: the counter lives on the heap and is changed with
/// atomic increments and decrements. Programs name it for their own classes
/// (smart_ptr<CImage, refcount_ptr<CImage>>), which is the same as the default.
template <class T>
struct refcount_ptr {
  using counter_type = std::atomic<long>;
  static counter_type* newCounter(long value) { return new counter_type(value); }
  static long increment(counter_type* c) { return c->fetch_add(1, std::memory_order_relaxed) + 1; }
  static long decrement(counter_type* c) { return c->fetch_sub(1, std::memory_order_acq_rel) - 1; }
  static long value(const counter_type* c) { return c->load(std::memory_order_acquire); }
  static void destroy(T* object) { delete object; }
  static void freeCounter(counter_type* c) { delete c; }
};

template <class T, class P = refcount_ptr<T>>
class smart_ptr {
 public:
  using element_type = T;
  using policy_type = P;
  using counter_type = typename P::counter_type;

  /// Empty pointer: a fresh counter of 1 and no object.
  smart_ptr() : counter_(P::newCounter(1)), object_(nullptr) {}
  smart_ptr(std::nullptr_t) : smart_ptr() {}
  /// Takes ownership of a heap object (new counter with value 1).
  explicit smart_ptr(T* object) : counter_(P::newCounter(1)), object_(object) {}

  smart_ptr(const smart_ptr& other) : counter_(other.counter_), object_(other.object_) {
    P::increment(counter_);
  }
  smart_ptr(smart_ptr&& other) noexcept : counter_(other.counter_), object_(other.object_) {
    other.counter_ = nullptr;
    other.object_ = nullptr;
  }
  /// Conversion from a pointer to a derived class: shares the counter.
  template <class U, class Q>
  smart_ptr(const smart_ptr<U, Q>& other)  // NOLINT(google-explicit-constructor)
      : counter_(other.counter_), object_(other.object_) {
    static_assert(std::is_same_v<counter_type, typename Q::counter_type>);
    P::increment(counter_);
  }

  ~smart_ptr() { release(); }

  smart_ptr& operator=(const smart_ptr& other) {
    if (this != &other) {
      smart_ptr copy(other);
      swap(copy);
    }
    return *this;
  }
  smart_ptr& operator=(smart_ptr&& other) noexcept {
    if (this != &other) {
      release();
      counter_ = other.counter_;
      object_ = other.object_;
      other.counter_ = nullptr;
      other.object_ = nullptr;
    }
    return *this;
  }

  void swap(smart_ptr& other) noexcept {
    std::swap(counter_, other.counter_);
    std::swap(object_, other.object_);
  }
  /// Drops the object (this pointer becomes empty with a new counter).
  void reset() { smart_ptr().swap(*this); }
  void reset(T* object) { smart_ptr(object).swap(*this); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool empty() const { return object_ == nullptr; }
  /// Number of pointers that share the counter (1 for a fresh empty pointer; 0 only for
  /// a pointer that was moved from).
  long use_count() const { return counter_ ? P::value(counter_) : 0; }

  template <class U, class Q>
  bool operator==(const smart_ptr<U, Q>& other) const {
    return object_ == other.get();
  }
  bool operator==(std::nullptr_t) const { return object_ == nullptr; }

 private:
  template <class U, class Q>
  friend class smart_ptr;
  template <class U, class V, class Q>
  friend smart_ptr<U> static_pointer_cast(const smart_ptr<V, Q>& p);
  template <class U, class V, class Q>
  friend smart_ptr<U> dynamic_pointer_cast(const smart_ptr<V, Q>& p);

  smart_ptr(counter_type* counter, T* object) : counter_(counter), object_(object) {
    P::increment(counter_);
  }

  void release() {
    if (counter_ == nullptr) {
      return;
    }
    if (P::decrement(counter_) == 0) {
      if (object_ != nullptr) {
        P::destroy(object_);
      }
      P::freeCounter(counter_);
    }
    counter_ = nullptr;
    object_ = nullptr;
  }

  counter_type* counter_;
  T* object_;
};

/// Casts to another class of the same object (the result shares the counter).
template <class U, class V, class Q>
smart_ptr<U> static_pointer_cast(const smart_ptr<V, Q>& p) {
  static_assert(std::is_same_v<typename smart_ptr<U>::counter_type, typename Q::counter_type>);
  return smart_ptr<U>(p.counter_, static_cast<U*>(p.object_));
}

/// Casts to a derived class; an empty pointer when the object is of another class.
template <class U, class V, class Q>
smart_ptr<U> dynamic_pointer_cast(const smart_ptr<V, Q>& p) {
  U* object = dynamic_cast<U*>(p.object_);
  if (object == nullptr) {
    return smart_ptr<U>();
  }
  return smart_ptr<U>(p.counter_, object);
}

/// Builds an object on the heap and wraps it (counter 1).
template <class T, class... Args>
smart_ptr<T> make_smart(Args&&... args) {
  return smart_ptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace Orbelin
