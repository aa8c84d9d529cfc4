#pragma once

struct TDirectoryOutcome;

// How the window tells the user the end of the directory fetch: a failure
// box, or the offer to open the download page of a newer version, which the
// desktop opens when the user answers Yes. Nothing when the directory was
// read and announces nothing new. Boxes are owned by the main window and
// kept above all other windows.
void ShowDirectoryOutcome(const TDirectoryOutcome &Outcome);
