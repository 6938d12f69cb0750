#pragma once

// Prints the UI thread's cost of replies built to freeze the window; a case that is not
// complete after `timeoutMs` is reported as such, cases larger than `maxCount` are skipped.
void benchHostileReplies(int timeoutMs, int maxCount = 1 << 30);
