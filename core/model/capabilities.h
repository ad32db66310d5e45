#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/model/error.h"

// What a back end can do. Each back end states it once; its unsupported
// operations answer with the error built here, and the front end asks before
// it starts anything that would only wait for an answer that never comes.
namespace corvane {

enum class Feature : std::size_t {
  ShortLocate,     // destinations, requests, quote, accept, decline
  OrderHistory,    // the history request and its answer
  HistoryProbe,    // probe-history: the platform's history pushes, watched raw
  MarketData,      // quote, depth and time-and-sales subscriptions
  PositionFetch,   // positions read on demand rather than pushed
  OpenOrderFetch,  // open orders read on demand rather than pushed
};

// The feature as a sentence starts with it: "short locate", "order history".
std::string_view feature_text(Feature feature);

class Capabilities {
 public:
  // `backend`: the back end's name as a trader knows it ("Interactive
  // Brokers"); static text.
  constexpr Capabilities(std::string_view backend, std::initializer_list<Feature> missing)
      : backend_(backend) {
    for (auto f : missing)
      missing_ |= bit(f);
  }

  constexpr std::string_view backend() const { return backend_; }
  constexpr bool supports(Feature feature) const { return (missing_ & bit(feature)) == 0; }
  // Ok when supported, otherwise `Unsupported` "{feature} is not supported
  // by the {backend} back end".
  [[nodiscard]] Status require(Feature feature) const;

 private:
  static constexpr std::uint32_t bit(Feature feature) {
    return std::uint32_t{1} << static_cast<std::size_t>(feature);
  }

  std::string_view backend_;
  std::uint32_t missing_ = 0;
};

}  // namespace corvane
