// On PipeWire: the time from a program's start to the first frame of the rig's signal that it plays
// exactly into zelvo_out, for Zelvo started with "AutoRun" beside pw-loopback, one after the other.
#pragma once

// Runs so many pairs, prints each time, both medians and their ratio; 0 when every run's rig checked out.
int RunFirstSound(const char* pszSelf, int nPairs);
