// The live session's money: the simulator's progression plus the flags that
// decide how each bet is laid and when a new series is scanned for. Plain C++.
#pragma once

#include "rules/progression.hpp"

namespace zellmar {

// How this pass's stake goes on the table.
enum class Laying {
    repeat,            // the table's repeat button lays the previous bet again
    fresh,             // the level's corner stake, chip by chip
    repeat_and_top_up  // the previous bet again, plus one unit on every corner
};

struct LiveProgression {
    Session money;
    bool should_I_repeat = false;
    bool repeat_after_loss = false;  // the last settled spin lost: lay that bet once more
    bool first_session = true;       // scan for a run of uncovered numbers before the next bet

    explicit LiveProgression(const Session& prepared) : money(prepared) {}

    double corner_amount() const { return corner_stake(money.bet_amount); }
    double top_up_amount() const { return round2(money.base_unit); }

    // The next stake can be lost within max_loss and the goal is not reached;
    // the table's corner limit is the caller's third condition.
    bool playing() const { return money.playing(); }

    // How this pass lays its stake, using up the repeat after a loss: at level
    // 1 after a win the previous bet is already the right one; at a higher
    // level it is one unit a corner short, unless the last spin lost.
    Laying take_laying() {
        if (money.level == 1 && should_I_repeat) return Laying::repeat;
        if (repeat_after_loss) {
            repeat_after_loss = false;
            return Laying::repeat;
        }
        return money.level == 1 ? Laying::fresh : Laying::repeat_and_top_up;
    }

    // Booked whether or not the chips landed.
    void debit() { money.stake(); }

    void settle(bool covered) {
        if (!covered) {
            repeat_after_loss = true;
            return;
        }
        repeat_after_loss = false;
        const double won_with = money.bet_amount;
        money.win();
        if (money.level == 1) {  // a new high: a new series starts
            first_session = true;
            should_I_repeat = won_with == stake_for(1, money.base_unit);
        }
    }

    bool won() const { return money.goal_reached(); }
    // Stopped by the loss floor below the starting balance; at the start itself
    // it is a tie. Written as `<`, not as !can_stake(): a nan amount is no loss.
    bool lost() const {
        return money.balance < (money.initial_balance - money.max_loss) + money.bet_amount &&
               money.balance != money.initial_balance;
    }
};

}  // namespace zellmar
