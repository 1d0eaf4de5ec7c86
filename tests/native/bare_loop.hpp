#pragma once

// Seconds per draw over `count` draws; `covered` gets how many were covered,
// so the loop cannot be optimised away.
double bare_mt19937_seconds_per_draw(long long count, long long& covered);
