#pragma once
// Stored form descriptions: a text that names a root component's parts, their
// classes and their published property values.
//
//   object Form1: TForm1
//     Caption = 'zarnDBTreeview Demo'
//     Color = clBtnFace
//     OnCreate = FormCreate
//     object DBTV: TZarnDBTreeView
//       Align = alLeft
//       DataSource = DataSource
//       VisibleButtons = [nbInsert, nbDelete]
//     end
//   end
//
// Values: integers (decimal, or hexadecimal after '$'), True and False,
// identifiers (enumeration values, colour and cursor names, component and
// handler names, nil), sets in brackets, and strings. A string is made of
// single-quoted parts ('' stands for one quote; the text is UTF-8) and #nnn
// character codes, written next to each other or joined with '+', which may
// end a line.

#include "platform/Classes.h"

#include <string_view>

// A description that cannot be read. The message names the line and what was
// wrong on it ("Line 7: Error reading DBTV.Foo: ...").
class EReadError : public Exception {
public:
  using Exception::Exception;
};

// Reads Text into Root, whose registered class must be the one the first line
// names (or one of its ancestors).
//
// Order of work:
//  1. Root and each part read get csLoading. Each part is created through the
//     registry with Root as owner, named, placed in the enclosing part when
//     that is a TWinControl and the part a TControl, and assigned to Root's
//     published field of that name.
//  2. Plain values are set as they are read, in stored order.
//  3. Once every part exists, component references and handler names (the
//     methods Root's class publishes) are resolved, in stored order.
//  4. Loaded runs on Root, then on every part in the order they were read.
void ReadComponentFromText(TComponent* Root, std::string_view Text);

// Writes Root and the components it owns. Properties come in registry order,
// without read-only ones and those whose default predicate holds; events are
// written as the name of Root's method they hold (events holding anything
// else are left out), references as component names.
String WriteComponentToText(TComponent* Root);
