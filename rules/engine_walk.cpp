#include "rules/engine_walk.hpp"

#include <algorithm>

#include "rules/simd.hpp"

namespace zellmar::engine {

namespace {

// Stakes and wins of 32 bits keep a level's two numbers in one register.
constexpr long long max_move = (1LL << 31) - 1;

inline std::uint64_t move_of(long long stake, long long win) {
    return static_cast<std::uint32_t>(stake) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(win)) << 32;
}
inline long long stake_of(std::uint64_t move) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(move)); }
inline long long win_of(std::uint64_t move) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(move >> 32));
}

// `mask ? a : b` for a mask of all ones or zeros, as arithmetic: on these
// unpredictable conditions GCC turns a plain ?: into jumps.
template <class T>
inline T pick(long long mask, T a, T b) {
    const T m = static_cast<T>(mask);
    return (a & m) | (b & ~m);
}

}  // namespace

std::optional<SessionWalker> SessionWalker::make(const Session& session, long long cut_level) {
    if (!CentsLadder::fits(session)) return std::nullopt;
    // The floors grow with the level; past the first floor at or above the
    // goal no session plays on, so the table ends there. Too deep a table
    // (a tiny stake against a wide range) stays with the one-draw loop.
    CentsLadder probe(session);
    if (probe.uncached(max_levels).floor < probe.goal_cents()) return std::nullopt;
    SessionWalker walker(session, cut_level);
    if (!walker.fits_) return std::nullopt;
    return walker;
}

SessionWalker::SessionWalker(const Session& session, long long cut_level)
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
        // The loop tells a new high by the balance alone: a lost spin must
        // lower it. Only the levels below `low` are ever staked.
        if (level < low && r.stake < 1) fits_ = false;
        moves_.push_back(move_of(r.stake, win));
        // A level the corner limit forbids has a floor no balance reaches: the session ends there.
        floors_.push_back(level >= cut_level ? std::numeric_limits<long long>::max() : r.floor);
    }
}

namespace {

// The loop's registers: the balance, the last high, the level, and the moves
// of level and level + 1, so no table load sits on the chain from one spin
// to the next.
//
// A covered number makes a new high exactly when the balance reaches the
// last high: a lost spin always lowers the balance (every staked level
// stakes a cent or more) and the balance never exceeds the last high.
struct Registers {
    long long balance, high, level;
    std::uint64_t now, next;
};

// The loop's constants.
struct WalkConstants {
    const std::uint64_t* moves;
    const long long* floors;
    long long goal, start;
    std::uint64_t first, second;
};

// The two ways to write one spin. `covered` holds the block's covered bits
// still to play, the next one lowest; the spin shifts it out.
struct MaskSelects {
    static void spin(Registers& r, std::uint64_t& covered, const WalkConstants& fixed) {
        const long long c = -static_cast<long long>(covered & 1u);  // all ones when covered
        covered >>= 1;
        const long long stake = stake_of(r.now), win = win_of(r.now);
        const std::uint64_t after = fixed.moves[r.level + 2];
        r.balance = pick(c, r.balance + win, r.balance - stake);
        r.level -= c;
        const std::uint64_t now = pick(c, r.next, r.now), next = pick(c, after, r.next);
        const long long high = -static_cast<long long>(r.balance >= r.high);
        r.level = pick(high, 1LL, r.level);
        r.now = pick(high, fixed.first, now);
        r.next = pick(high, fixed.second, next);
        r.high = pick(high, r.balance, r.high);
    }
};

#if defined(ZELLMAR_X86_64) && defined(__GNUC__)
// The same spin as conditional moves on the flags: the bit shifted out is
// the carry, the compare with the last high gives the rest. GCC turns a plain
// ?: on these unpredictable conditions into jumps, and masks cost three
// instructions a select.
struct MoveSelects {
    static void spin(Registers& r, std::uint64_t& covered, const WalkConstants& fixed) {
        const long long stake = stake_of(r.now), win = win_of(r.now);
        const long long won = r.balance + win;
        long long balance = r.balance - stake;
        const std::uint64_t after = fixed.moves[r.level + 2];
        asm("shr $1, %[covered]\n\t"
            "cmovc %[won], %[balance]\n\t"
            "cmovc %[next], %[now]\n\t"
            "cmovc %[after], %[next]\n\t"
            "adc $0, %[level]\n\t"
            "cmp %[high], %[balance]\n\t"
            "cmovge %[one], %[level]\n\t"
            "cmovge %[first], %[now]\n\t"
            "cmovge %[second], %[next]\n\t"
            "cmovge %[balance], %[high]"
            : [covered] "+&r"(covered), [balance] "+&r"(balance), [now] "+&r"(r.now), [next] "+&r"(r.next),
              [level] "+&r"(r.level), [high] "+&r"(r.high)
            : [won] "r"(won), [after] "r"(after), [one] "r"(1LL), [first] "m"(fixed.first), [second] "m"(fixed.second)
            : "cc");
        r.balance = balance;
    }
};
#else
using MoveSelects = MaskSelects;
#endif

template <class Selects>
SessionWalker::Played walk_sessions(const WalkConstants& fixed, SpinStream& stream, Walk& walk, int sessions,
                                    long long budget) {
    SessionWalker::Played played;
    Registers r{walk.balance, walk.last_balance(), walk.level, fixed.moves[walk.level], fixed.moves[walk.level + 1]};
    bool ended = false;

    while (played.sessions < sessions && budget > 0) {
        while (stream.left() == 0) stream.refill();
        const std::uint64_t* bits = stream.bits();
        const int from = stream.next_;
        const int to = from + static_cast<int>(std::min<long long>(stream.left(), budget));
        int i = from;
        while (i < to) {
            // Up to 64 spins from one word of covered bits.
            std::uint64_t covered = bits[i >> 6] >> (i & 63);
            const int chunk = std::min(to, (i | 63) + 1) - i;
            int k = 0;
            while (k < chunk) {
                ++k;
                Selects::spin(r, covered, fixed);
                // A new high can only reach the goal, anything else only the
                // floor. The end is rare on long sessions; on short ones it
                // mispredicts, but selects for it would cost every spin.
                ended = r.balance >= fixed.goal || r.balance < fixed.floors[r.level];
                if (ended) {
                    played.reached += r.balance >= fixed.goal;
                    r = {fixed.start, fixed.start, 1, fixed.first, fixed.second};
                    if (++played.sessions == sessions) break;
                }
            }
            i += k;
            if (played.sessions == sessions) break;
        }
        if (i > from) played.underway = !ended;
        played.spins += i - from;
        budget -= i - from;
        stream.next_ = i;
    }
    walk = {r.balance, r.high - r.balance, r.level};
    return played;
}

}  // namespace

// The AVX2 path also takes the conditional moves; the scalar path keeps the
// portable form, so the tests run the code other compilers build too.
SessionWalker::Played SessionWalker::play(SpinStream& stream, Walk& walk, int sessions, long long budget) const {
    const WalkConstants fixed{moves_.data(), floors_.data(), goal_, start_, moves_[1], moves_[2]};
    if (stream.kernel() == Kernel::avx2) return walk_sessions<MoveSelects>(fixed, stream, walk, sessions, budget);
    return walk_sessions<MaskSelects>(fixed, stream, walk, sessions, budget);
}

}  // namespace zellmar::engine
