// What the JACK benchmarks that run Zelvo share: the settings it starts passing with, and a median.
#pragma once

#include <QTemporaryDir>
#include <vector>

// Stores settings in the folder given, as XDG_CONFIG_HOME, with which Zelvo passes the test client
// both ways, float32 at the server's rate, from its start (AutoRun); false when they cannot be written.
bool StoreAutoRunSettings(const QTemporaryDir& config);
double Median(std::vector<double> values);
