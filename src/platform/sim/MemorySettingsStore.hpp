/*
 * Keeps settings in memory in a std::map, so keys() lists them in sorted order. Every set and
 * remove is counted, even one that changes nothing.
 */
#pragma once

#include <map>

#include "ports/SettingsStore.hpp"

namespace lumivane::sim {

class MemorySettingsStore final : public SettingsStore {
 public:
  std::optional<SettingsValue> value(const std::string& key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& key, SettingsValue value) override {
    values_[key] = std::move(value);
    ++writeCount_;
  }
  void remove(const std::string& key) override {
    // Removing a key that is absent still counts as a write.
    values_.erase(key);
    ++writeCount_;
  }
  std::vector<std::string> keys() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : values_) out.push_back(k);
    return out;
  }

  // How many writes and removals the store has seen, to tell "left alone" from "rewritten".
  std::size_t writeCountForTest() const { return writeCount_; }

 private:
  std::map<std::string, SettingsValue> values_;
  std::size_t writeCount_ = 0;
};

}  // namespace lumivane::sim
