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

namespace {

// One spin of the deficit form on the loop's registers.
struct Registers {
    long long balance, deficit, level;
    std::uint64_t now, next;  // the moves of level and level + 1
};

// The selects as mask arithmetic: portable, for every compiler and CPU.
struct MaskSelects {
    static void spin(Registers& r, bool covered, std::uint64_t after, std::uint64_t first, std::uint64_t second) {
        const long long c = -static_cast<long long>(covered);  // all ones when covered
        const long long stake = stake_of(r.now), win = win_of(r.now);
        const long long high = c & -static_cast<long long>(r.deficit <= win);  // then when a new high
        r.balance += pick(c, win, -stake);
        r.deficit = ~high & pick(c, r.deficit - win, r.deficit + stake);
        r.level = pick(high, 1LL, r.level - c);
        // After a new high the level is 1; after any other win one up.
        r.now = pick(high, first, pick(c, r.next, r.now));
        r.next = pick(high, second, pick(c, after, r.next));
    }
};

#if !defined(ZELLMAR_PORTABLE_ENGINE) && defined(__GNUC__) && defined(__x86_64__)
// The same selects as conditional moves, one test per condition. GCC turns
// a plain ?: on these unpredictable conditions into jumps, and the masks
// cost three instructions a select.
struct MoveSelects {
    static void spin(Registers& r, bool covered, std::uint64_t after, std::uint64_t first, std::uint64_t second) {
        const long long stake = stake_of(r.now), win = win_of(r.now);
        const long long high = covered & (r.deficit <= win);
        long long step = -stake, deficit = r.deficit + stake;
        const long long deficit_won = r.deficit - win;
        r.level += covered;
        asm("test %[c], %[c]\n\t"
            "cmovnz %[win], %[step]\n\t"
            "cmovnz %[deficit_won], %[deficit]\n\t"
            "cmovnz %[next], %[now]\n\t"
            "cmovnz %[after], %[next]"
            : [step] "+r"(step), [deficit] "+r"(deficit), [now] "+r"(r.now), [next] "+r"(r.next)
            : [c] "r"(static_cast<long long>(covered)), [win] "r"(win), [deficit_won] "r"(deficit_won),
              [after] "rm"(after)
            : "cc");
        const long long zero = 0, one = 1;
        asm("test %[h], %[h]\n\t"
            "cmovnz %[zero], %[deficit]\n\t"
            "cmovnz %[one], %[level]\n\t"
            "cmovnz %[first], %[now]\n\t"
            "cmovnz %[second], %[next]"
            : [deficit] "+r"(deficit), [level] "+r"(r.level), [now] "+r"(r.now), [next] "+r"(r.next)
            : [h] "r"(high), [zero] "r"(zero), [one] "r"(one), [first] "rm"(first), [second] "rm"(second)
            : "cc");
        r.balance += step;
        r.deficit = deficit;
    }
};
#else
using MoveSelects = MaskSelects;
#endif

template <class Selects>
SessionWalker::Played walk_sessions(const std::uint64_t* moves, const long long* floors, long long start,
                                    long long goal, SpinStream& stream, Walk& walk, int sessions,
                                    long long budget) {
    SessionWalker::Played played;
    const std::uint64_t first = moves[1], second = moves[2];
    Registers r{walk.balance, walk.deficit, walk.level, moves[walk.level], moves[walk.level + 1]};

    while (played.sessions < sessions && budget > 0) {
        while (stream.left() == 0) stream.refill();
        const std::uint64_t* bits = stream.bits();
        const int from = stream.next_;
        const int to = from + static_cast<int>(std::min<long long>(stream.left(), budget));
        int i = from, ended_at = -1;
        while (i < to) {
            const bool covered = (bits[i >> 6] >> (i & 63)) & 1u;
            ++i;
            Selects::spin(r, covered, moves[r.level + 2], first, second);
            // A new high can only reach the goal, anything else only the floor.
            if (r.balance >= goal || r.balance < floors[r.level]) {
                played.reached += r.balance >= goal;
                r = {start, 0, 1, first, second};
                ended_at = i;
                if (++played.sessions == sessions) break;
            }
        }
        if (i > from) played.underway = i != ended_at;
        played.spins += i - from;
        budget -= i - from;
        stream.next_ = i;
    }
    walk = {r.balance, r.deficit, r.level};
    return played;
}

}  // namespace

// The AVX2 path also takes the conditional moves; the scalar path keeps the
// portable form, so the tests run the code other compilers build too.
SessionWalker::Played SessionWalker::play(SpinStream& stream, Walk& walk, int sessions, long long budget) const {
    if (stream.path() == Path::avx2)
        return walk_sessions<MoveSelects>(moves_.data(), floors_.data(), start_, goal_, stream, walk, sessions, budget);
    return walk_sessions<MaskSelects>(moves_.data(), floors_.data(), start_, goal_, stream, walk, sessions, budget);
}

}  // namespace zellmar::engine
