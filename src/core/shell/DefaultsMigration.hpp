#pragma once

namespace lumivane::DefaultsMigration {

// The settings domain that earlier builds used.
inline constexpr const char* legacyDomain = "com.example.Lumivane";
// Written into the current settings once a migration has run.
inline constexpr const char* markerKey = "legacyDomainMigrated";

// Copies the legacy settings into `into` once and returns how many values were copied.
// `Store` offers contains(key) and set(key, value); `legacyValues()` yields the legacy
// contents as an optional map of key to value, absent when there is no legacy domain.
// Values already present are never overwritten. An absent or empty legacy domain leaves no
// marker, so a later launch migrates it if it appears.
template <class Store, class LegacyValues>
int migrateIfNeeded(Store& into, LegacyValues&& legacyValues) {
  if (into.contains(markerKey)) return 0;
  const auto legacy = legacyValues();
  if (!legacy || legacy->empty()) return 0;
  int copied = 0;
  for (const auto& [key, value] : *legacy) {
    if (key == markerKey || into.contains(key)) continue;
    into.set(key, value);
    ++copied;
  }
  into.set(markerKey, true);
  return copied;
}

}  // namespace lumivane::DefaultsMigration
