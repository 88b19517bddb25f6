// SPDX-License-Identifier: MIT
// Reads a user's code from standard input, never from the command line (which every user of
// the machine can read in /proc). From a terminal it prompts "Code: " with the echo off (and
// with twice "Again: ", refusing two codes that differ); from a pipe or a file it reads one line.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// True with the code in *code, or false with the reason in *problem: a code that codeProblem
// refuses, a line longer than 64 bytes (refused, not cut), nothing within 120 s, codes that
// differ. The terminal's settings are restored on every path. The prompts go to the terminal
// of in (else /dev/tty, else standard error). Reads in's descriptor directly, one byte at a
// time, so nothing after the line is taken from it.
bool readCode(std::FILE *in, bool twice, QByteArray *code, QString *problem);

// One line of in (at most 64 bytes, within 120 s) that gives a tag id (tagid.h), as given: true
// with it in *id, or false with the reason in *problem. No prompt, no echo change: a tag id is
// no secret.
bool readTagId(std::FILE *in, QByteArray *id, QString *problem);
