// What the JACK benchmarks that run Zelvo share: the settings it starts passing with, and a median.
#pragma once

#include <QTemporaryDir>
#include <vector>

// Stores settings in the folder given with which Zelvo passes the test client to the output device
// given (the test client itself by default), float32 at the server's rate, from its start (AutoRun),
// and points the programs this process starts at them, with no display; false, saying so, when they
// cannot be written.
bool PrepareAutoRun(const QTemporaryDir& config, const char* pszOutput = "zelvotest");
double Median(std::vector<double> values);
