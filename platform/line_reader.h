// The pieces of a line read that need no terminal: a line editor that takes
// typed bytes in the terminal's encoding one at a time and keeps them as
// Shift-JIS, never more than the slot holds; and the cut of a Shift-JIS
// text on a character boundary.
#pragma once

#include "platform/codeset.h"

#include <cstddef>
#include <iconv.h>

namespace platform {

struct LineEditor {
    Codeset codeset;           // the terminal's encoding
    iconv_t toSjis;            // the terminal's encoding -> CP932 (not for Shift-JIS)
    iconv_t fromSjis;          // CP932 -> UTF-8, to check Shift-JIS typed as such
    char text[256];            // what was taken so far, Shift-JIS
    std::size_t length;        // bytes in text
    std::size_t limit;         // the most bytes text may hold: the slot's capacity less its NUL
    unsigned char partial[8];  // the first bytes of a character still being typed
    std::size_t partialLength; // bytes in partial
};

// What one typed byte did.
struct Typed {
    char taken[20];     // the Shift-JIS of the characters it completed and that fit
    std::size_t length; // bytes in taken
    bool refused;       // a character it completed did not fit: more is ignored
};

// A fresh line for a slot of capacity bytes (its NUL included).
void lineEditorOpen(LineEditor &editor, const Codeset &codeset, std::size_t capacity);
void lineEditorClose(LineEditor &editor);

// A typed text byte. A character takes its Shift-JIS form; one with none (or
// a broken sequence) becomes 〓; it is taken whole or not at all.
Typed lineEditorType(LineEditor &editor, unsigned char byte);
// Backspace: a character half typed goes, else the last whole character.
// Returns the bytes (and so the cells) that went from the text.
std::size_t lineEditorErase(LineEditor &editor);
// The line's end: a character cut off becomes 〓, where it fits.
Typed lineEditorFinish(LineEditor &editor);
// Nothing typed, or everything typed erased again.
bool lineEditorEmpty(const LineEditor &editor);

// The longest start of a Shift-JIS text, at most limit bytes, that ends on
// a character boundary.
std::size_t sjisCut(const char *text, std::size_t length, std::size_t limit);

} // namespace platform
