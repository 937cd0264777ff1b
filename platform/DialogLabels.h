// Which text of a dialog template names a list or a slider, for screen readers and voice control:
// the label beside it, as a person reading the dialog pairs them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/Resources.h"

// The accessible name of the control at nItem, from the static text that ends with a colon (or
// has one, as "Volume:  MIN" does) and sits just to its left on its row, or just above it; the text
// up to that colon, without mnemonic marks. Nothing for other kinds of control, or with no such text.
std::optional<std::wstring> AccessibleLabel(std::span<const AFX_DLGITEM> items, size_t nItem);
