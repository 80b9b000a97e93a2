#pragma once

// The standard-input command prompt of a run. Stand-in: no prompt is read.
class Repl {};
