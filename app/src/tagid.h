// SPDX-License-Identifier: MIT
// What a tag's identifier is, and the form it is kept in. The identifier is the text the
// reader's driver reports ("0a:1b:2c:3d:4e" from the 125 kHz reader, the scanned line from a
// scan gun; `tagreader watch` shows it), without surrounding white space and with its letters in
// lower case, so "0A:1B:2C:3D:4E" typed by hand is the same tag.
//
// A tag id is no secret like a code: any reader within a hand's width reads it. It is still
// kept hashed (usercode.h's form), so a copy of the database gives no identifiers to clone. A
// presentation is checked against every user's tag (each has its own salt: there is nothing to
// look up), so the cost is far below a code's: 10,000 iterations, about 2 ms a user on the build
// machine, against a code's 100 ms. A 125 kHz identifier has 40 bits: at that cost trying them
// all takes one core decades, more than an 8-digit code's 100 ms of 10^8 codes.
#pragma once

#include <QByteArray>
#include <QString>

constexpr int TagIdMaxBytes = 64;
constexpr int TagIterations = 10000;

// The identifier of a reader's text; empty when the text is none: after trimming it must be 1
// to 64 printable ASCII characters without spaces.
QByteArray tagId(const QByteArray &text);
// Empty when text gives an identifier, else the reason.
QString tagIdProblem(const QByteArray &text);
// The stored form of the identifier of text (hashCode at TagIterations); empty when text is no
// identifier or libcrypto failed.
QByteArray hashTag(const QByteArray &text);
