// Laying a pass's stake on the six corners: by the table's repeat button,
// chip by chip, or both.
#include "rules/corners.hpp"
#include "strategy/session.hpp"

namespace zellmar {
namespace {

void repeat(const Host& host, const Bet& bet) {
    host.call("click_at_repeat", {bet.initial_balance, bet.version});
    host.sleep(0.05);
}

// The host picks the chips that make up `amount` once; the chip is selected
// anew on every corner, and a corner is finished before the next.
void lay_on_corners(const Host& host, const Bet& bet, double amount) {
    py::Ref per_corner = py::real(amount);
    py::Ref unit_counts_dict = host.call("find_best_combination", {bet.currency, per_corner.get(), bet.version});
    for (int anchor : corner_anchors) {
        py::Ref square = py::integer(anchor);
        py::Ref items = py::call_method(unit_counts_dict.get(), "items");
        py::for_each(items.get(), [&](PyObject* item) {
            auto [base_unit_1, count] = py::unpack_pair(item);
            host.call("click_at_base_unit",
                      {bet.currency, base_unit_1.get(), bet.balance, bet.initial_balance, bet.version});
            for (long long i = py::range_count(count.get()); i > 0; --i) {
                host.call("click_on_square", {square.get()});
                host.sleep(0.01);
            }
        });
    }
}

}  // namespace

void lay_bet(const Host& host, Laying laying, const LiveProgression& progression, const Bet& bet) {
    switch (laying) {
        case Laying::repeat:
            repeat(host, bet);
            break;
        case Laying::fresh:
            lay_on_corners(host, bet, progression.corner_amount());
            break;
        case Laying::repeat_and_top_up:
            repeat(host, bet);
            lay_on_corners(host, bet, progression.top_up_amount());
            break;
    }
}

}  // namespace zellmar
