#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lumivane {

// An observable engine field. Every assignment notifies every observer (the user interface
// re-reads what it shows) and then runs the field's change observer, once the engine has
// armed it; the engine arms change observers only after it has loaded its settings, so
// loading never writes them back.
template <class T>
class Published {
 public:
  using Observer = std::function<void()>;

  // Keeps an observer registered for as long as it lives.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<std::vector<std::shared_ptr<Observer>>> list,
                 std::shared_ptr<Observer> observer)
        : list_(std::move(list)), observer_(std::move(observer)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
      reset();
      list_ = std::move(other.list_);
      observer_ = std::move(other.observer_);
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (auto list = list_.lock()) std::erase(*list, observer_);
      list_.reset();
      observer_.reset();
    }

   private:
    std::weak_ptr<std::vector<std::shared_ptr<Observer>>> list_;
    std::shared_ptr<Observer> observer_;
  };

  explicit Published(T initial = T{}) : value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& get() const { return value_; }
  const T& operator()() const { return value_; }

  void set(T value) {
    value_ = std::move(value);
    // Observers may subscribe or unsubscribe while being notified.
    auto snapshot = *observers_;
    for (const auto& o : snapshot)
      (*o)();
    if (changeObserver_) changeObserver_();
  }

  // Const: watching a field does not change it, and the read-only view offers it.
  [[nodiscard]] Subscription observe(Observer observer) const {
    auto shared = std::make_shared<Observer>(std::move(observer));
    observers_->push_back(shared);
    return Subscription(observers_, shared);
  }

  // The engine's own reaction to a change (persisting a setting, starting machinery).
  void setChangeObserver(std::function<void()> fn) { changeObserver_ = std::move(fn); }

 private:
  T value_;
  std::shared_ptr<std::vector<std::shared_ptr<Observer>>> observers_ =
      std::make_shared<std::vector<std::shared_ptr<Observer>>>();
  std::function<void()> changeObserver_;
};

}  // namespace lumivane
