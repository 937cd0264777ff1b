// What screen readers and voice control see of a dialog's list (an editable combo box): the toolkit
// names such a list by its text on Linux, so that a named list would read as its value; this one
// reads as its label, and its text is its value.
#pragma once

// Makes the accessibility interface describe the lists of the program this way, once.
void UseAccessibleComboNames();
