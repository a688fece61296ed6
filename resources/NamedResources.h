#pragma once

/** The data compiled into every deliverable (amp models, cabinets, factory presets,
    window images), looked up by name.

    Returns the start of the resource's bytes and sets size to its length, or returns
    nullptr and sets size to 0 for a null, empty or unknown name. The bytes live as
    long as the program and must not be written. */
const char* getNamedResource (const char* name, int& size);

/** How many resources are embedded, and their names in alphabetical order. */
int getNumNamedResources();
const char* getNamedResourceName (int index);
