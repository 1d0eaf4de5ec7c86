#include "strategy/engine_walk.hpp"

#include <algorithm>

namespace zellmar::engine {

namespace {

// Stakes and wins of 32 bits keep a level's two numbers in one register.
constexpr long long max_move = (1LL << 31) - 1;

inline std::uint64_t move_of(long long stake, long long win) {
    return static_cast<std::uint32_t>(stake) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(win)) << 32;
}
inline long long stake_of(std::uint64_t move) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(move)); }
inline long long win_of(std::uint64_t move) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(move >> 32)); }

// `mask ? a : b` for a mask of all ones or zeros, as arithmetic: on these
// unpredictable conditions GCC turns a plain ?: into jumps.
template <class T>
inline T pick(long long mask, T a, T b) {
    const T m = static_cast<T>(mask);
    return (a & m) | (b & ~m);
}

}  // namespace

std::optional<SessionWalker> SessionWalker::make(const Session& session) {
    if (!CentsLadder::fits(session)) return std::nullopt;
    // The floors grow with the level; past the first floor at or above the
    // goal no session plays on, so the table ends there. Too deep a table
    // (a tiny stake against a wide range) stays with today's loop.
    CentsLadder probe(session);
    if (probe.uncached(max_levels).floor < probe.goal_cents()) return std::nullopt;
    SessionWalker walker(session);
    if (!walker.fits_) return std::nullopt;
    return walker;
}

SessionWalker::SessionWalker(const Session& session)
    : ladder_(session), start_(ladder_.start()), goal_(ladder_.goal_cents()) {
    long long low = 1, high = max_levels;  // the first level whose floor reaches the goal
    while (low < high) {
        const long long mid = low + (high - low) / 2;
        if (ladder_.uncached(mid).floor >= goal_)
            high = mid;
        else
            low = mid + 1;
    }
    moves_.reserve(static_cast<size_t>(low + 3));
    floors_.reserve(static_cast<size_t>(low + 3));
    moves_.push_back(0);
    floors_.push_back(0);
    for (long long level = 1; level <= low + 2; ++level) {
        const CentsLadder::Rung& r = ladder_.rung(level);
        const long long win = r.payout - r.stake;
        if (r.stake > max_move || win > max_move || win < -max_move) fits_ = false;
        moves_.push_back(move_of(r.stake, win));
        floors_.push_back(r.floor);
    }
}

SessionWalker::Played SessionWalker::play(SpinStream& stream, Walk& walk, int sessions, long long budget) const {
    Played played;
    const std::uint64_t* const moves = moves_.data();
    const long long* const floors = floors_.data();
    const std::uint64_t first = moves[1], second = moves[2];
    const long long goal = goal_, start = start_;
    long long balance = walk.balance, deficit = walk.deficit, level = walk.level;
    std::uint64_t now = moves[level], next = moves[level + 1];

    while (played.sessions < sessions && budget > 0) {
        while (stream.left() == 0) stream.refill();
        const std::uint64_t* bits = stream.bits();
        const int from = stream.next_;
        const int to = from + static_cast<int>(std::min<long long>(stream.left(), budget));
        int i = from, ended_at = -1;
        while (i < to) {
            // All ones when covered, then when a new high.
            const long long c = -static_cast<long long>((bits[i >> 6] >> (i & 63)) & 1u);
            ++i;
            const long long stake = stake_of(now), win = win_of(now);
            const long long high = c & -static_cast<long long>(deficit <= win);
            const std::uint64_t after = moves[level + 2];
            balance += pick(c, win, -stake);
            deficit = ~high & pick(c, deficit - win, deficit + stake);
            level = pick(high, 1LL, level - c);
            // After a new high the level is 1; after any other win one up.
            now = pick(high, first, pick(c, next, now));
            next = pick(high, second, pick(c, after, next));
            // A new high can only reach the goal, anything else only the floor.
            if (balance >= goal || balance < floors[level]) {
                played.reached += balance >= goal;
                balance = start;
                deficit = 0;
                level = 1;
                now = first;
                next = second;
                ended_at = i;
                if (++played.sessions == sessions) break;
            }
        }
        if (i > from) played.underway = i != ended_at;
        played.spins += i - from;
        budget -= i - from;
        stream.next_ = i;
    }
    walk = {balance, deficit, level};
    return played;
}

}  // namespace zellmar::engine
