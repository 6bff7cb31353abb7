// f2fpay batch: many operations from JSON Lines, one per line, run by several workers that
// each keep their own client and connection, at a capped rate, reported in the input's order.
// Batch.cpp holds its command line, its signals and the run from input to summary;
// BatchInput.h reads the lines, BatchRun.h runs them, BatchReport.h prints what they came to.
// Its handler, RunBatch, is declared with the others in Handlers.h.
#pragma once

#include "Cli.h"
#include "Handlers.h"
