// The fuzz targets. Each takes one input of any bytes, runs one reader of
// outside text over it and aborts, through Require, when something that must
// hold for every input does not. libFuzzer drives them (FuzzMain.cpp, one
// program per target); the test suite replays the seed corpus and the saved
// regression inputs through the same calls, so a finding stays fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

// A model file: load; a loaded model saves, the saved text loads again and
// saves to the same bytes; every value of every record can be read.
int ModelFile(const uint8_t* data, size_t size);
// The first byte chooses a formula or a condition, the rest is its text:
// compiled and evaluated on its own, then as the formula of a calculated
// field (which may name itself or a field that names it) and of an
// expression field over cost-code variables.
int Formulas(const uint8_t* data, size_t size);
// The text of OpenQuery up to the first NUL byte, over a model that the rest
// of the input chooses (tables, fields and their kinds, records, values);
// every value of the result can be read.
int Query(const uint8_t* data, size_t size);
// The input as a cost-base expression: translated by the cost-base parser, it
// keeps its tokens, only mapped codes changing.
int CostBase(const uint8_t* data, size_t size);
// GBK and UTF-8: what converts one way converts back to the same bytes;
// SameText, CompareText and UpperCase agree on the two halves of the input.
int GbkText(const uint8_t* data, size_t size);

// A plug-in declaration: read into a registry, or refused with the file or
// library named and the registry left as it was; every extension of an
// accepted one is found by its ID and its element tree can be walked.
int PluginDeclaration(const uint8_t* data, size_t size);
// A vorn-host scenario: accepted, or refused naming the file first; every
// path of an accepted one stays inside the workspace, every edit an
// expectation names exists.
int Scenario(const uint8_t* data, size_t size);
// A standard-interface cache built from the input's choices (tables, fields,
// rows, values, control-table entries and their queries) imported into the
// unit-project template of the import tests: the import ends or raises a
// readable error, the norm database is closed again, every value of the unit
// project can be read and it saves, loads and saves to the same bytes.
int CacheImport(const uint8_t* data, size_t size);

// The first byte chooses an event that the handler refuses (255: none), the
// rest is JSON or not: the model-file lexer gives the same events, stops and
// errors as nlohmann's parser.
int JsonEvents(const uint8_t* data, size_t size);
// The events a parser hands its handler for `text`, a line each, then
// "read" or "stopped": the model-file lexer's (`ours`) or nlohmann's. The
// event numbered `stopAt` (from 0) is refused.
std::string JsonEventsOf(const std::string& text, bool ours, size_t stopAt);

// Reports `what` on standard error and aborts when `holds` is false.
void Require(bool holds, const char* what);

}  // namespace vorn::fuzz
