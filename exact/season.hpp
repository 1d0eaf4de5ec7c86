// The season: up to `sessions` sessions in a row, each started from the whole
// bankroll, as a walk over the bankroll's cents. A session's rules are those of
// its ladder relative to its start, so one profit law serves every bankroll of
// the same relative ladder (a class); the floors and the goal line are computed
// in doubles from the start, which can move them by a cent for some starts, so
// each bankroll the walk reaches is put in its class by its own ladder. Plain
// C++, no Python.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "rules/progression.hpp"

namespace zellmar::exact::season {

// A ladder relative to its start, as its chain sees it: the balance step, the
// goal line, then (stake, payout, floor) per level, each line less the start and
// raised to the next balance a session can hold; two starts of the same shape
// have the same law of profit.
using Shape = std::vector<long long>;

// The shapes of the starts of one season's sessions: the stakes are the same for every start,
// so only the goal line and the floors are found per start, as CentsLadder finds them.
class Shaper {
public:
    explicit Shaper(const Session& session);
    Shape shape(long long start_cents);

private:
    struct Level {
        double bet;
        long long stake;
        long long payout;
    };
    const Level& level(size_t k);

    Session session_;
    std::vector<Level> levels_;  // levels_[k]: level k + 1
};

// The shape of a session's own start.
Shape shape_of(const Session& session);

struct Class {
    Shape shape;
    std::vector<std::pair<long long, double>> profit;  // cents, probability; mass > 0
};

struct Walk {
    explicit Walk(const Session& s) : session(s) {}
    Session session;     // the season's bankroll as the first start
    long long fund = 0;  // least bankroll that funds a session, in cents
    long long sessions = 0;
    std::vector<long long> lows;  // thresholds of the lowest bankroll, in cents, falling
    std::vector<double> levels;   // the quantiles wanted, rising
    double prune = 1e-15;         // mass below this is dropped
    int threads = 1;
};

struct Outcome {
    // Bankrolls (cents) of one session whose shape is of no class given; when any, nothing else is set.
    std::vector<long long> unknown;
    std::vector<std::pair<long long, double>> final_law;  // cents, probability, rising
    std::vector<double> playing;                          // per session: the chance that it is played
    std::vector<double> ending;                           // per session: the chance that the season ends after it
    std::vector<double> class_played;                     // per class: the expected sessions played in it
    std::vector<double> lowest;                           // per threshold: P(lowest between sessions <= it)
    std::vector<std::vector<long long>> quantiles;        // per session 0..N: the bankroll at each level
    double dropped = 0;
    long long widest = 0;  // most bankrolls held at once
};

// Called between sessions with the share done; it may throw to stop the walk.
using Watch = std::function<void(double)>;

Outcome walk(const Walk& w, const std::vector<Class>& classes, const Watch& watch);

}  // namespace zellmar::exact::season
