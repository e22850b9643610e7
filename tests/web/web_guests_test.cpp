// The connections that have not shown the token: an address holds a bounded
// number past their grace, and all of them a bounded number, the oldest
// giving way to a newcomer; a newcomer in its grace is never the one dropped.
#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "web/web_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// A guest that leaves the server's count when dropped, as a connection does.
struct FakeGuest : web::Guest {
  web::Server* server = nullptr;
  std::optional<web::GuestTicket> ticket;
  bool dropped = false;
  void drop() override {
    server->leave(*ticket);
    ticket.reset();
    dropped = true;
  }
};

struct Guests {
  web::asio::io_context io;
  web::Server server{io, web::Options{}};
  std::list<FakeGuest> all;
  FakeGuest& arrive(const std::string& address, Clock::time_point at) {
    FakeGuest& g = all.emplace_back();
    g.server = &server;
    g.ticket = server.arrive(address, &g, at);
    return g;
  }
  size_t dropped() const {
    size_t n = 0;
    for (const FakeGuest& g : all) n += g.dropped;
    return n;
  }
};

struct Case {
  const char* name;
  size_t old_ones;      // of 192.0.2.1, past their grace
  size_t young_ones;    // of 192.0.2.1, in it
  size_t others;        // of other addresses, one each, past their grace
  size_t want_dropped;  // when one more of 192.0.2.1 comes
  bool oldest_dropped;  // the first of 192.0.2.1 among them
};

TEST(WebGuests, AnAddressHoldsABoundAndNewcomersAreNotTheOnesDropped) {
  const Case cases[] = {
      {.name = "under the bound", .old_ones = web::GUESTS_PER_ADDRESS_MAX - 1, .young_ones = 0, .others = 0,
       .want_dropped = 0, .oldest_dropped = false},
      {.name = "at the bound", .old_ones = web::GUESTS_PER_ADDRESS_MAX, .young_ones = 0, .others = 0,
       .want_dropped = 1, .oldest_dropped = true},
      {.name = "far past it", .old_ones = 3 * web::GUESTS_PER_ADDRESS_MAX, .young_ones = 0, .others = 0,
       .want_dropped = 2 * web::GUESTS_PER_ADDRESS_MAX + 1, .oldest_dropped = true},
      {.name = "a flood of newcomers in their grace", .old_ones = 0, .young_ones = 500, .others = 0,
       .want_dropped = 0, .oldest_dropped = false},
      {.name = "others' guests do not count", .old_ones = 10, .young_ones = 0, .others = 100, .want_dropped = 0,
       .oldest_dropped = false},
      {.name = "all guests at their bound", .old_ones = 1, .young_ones = 0, .others = web::GUESTS_MAX - 1,
       .want_dropped = 1, .oldest_dropped = true},
  };
  for (const Case& c : cases) {
    Guests g;
    auto start = Clock::now();
    auto old = start - 2 * web::GUEST_GRACE;
    FakeGuest* first = nullptr;
    for (size_t i = 0; i < c.old_ones; ++i) {
      FakeGuest& guest = g.arrive("192.0.2.1", old);
      if (i == 0) first = &guest;
    }
    for (size_t i = 0; i < c.others; ++i) g.arrive("198.51.100." + std::to_string(i), old + std::chrono::milliseconds(1));
    for (size_t i = 0; i < c.young_ones; ++i) {
      FakeGuest& guest = g.arrive("192.0.2.1", start);
      if (!first) first = &guest;
    }
    ASSERT_EQ(g.dropped(), 0u) << c.name;
    FakeGuest& newcomer = g.arrive("192.0.2.1", start);
    EXPECT_EQ(g.dropped(), c.want_dropped) << c.name;
    EXPECT_EQ(first->dropped, c.oldest_dropped) << c.name;
    EXPECT_FALSE(newcomer.dropped) << c.name;
  }
}

TEST(WebGuests, AnIPv6HostCountsByItsSlash64) {
  auto a = web::guest_address(web::asio::ip::make_address("2001:db8:1:2:aaaa::1"));
  EXPECT_EQ(a, web::guest_address(web::asio::ip::make_address("2001:db8:1:2:ffff::9")));
  EXPECT_NE(a, web::guest_address(web::asio::ip::make_address("2001:db8:1:3::1")));
  EXPECT_EQ(web::guest_address(web::asio::ip::make_address("::ffff:192.0.2.1")), "192.0.2.1");
}

}  // namespace
