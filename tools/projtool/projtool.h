// The project stream tool's core: JSON descriptions to project trees and back,
// and the plain listing of a tree.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "folderitem.h"
#include "package.h"

using description = nlohmann::ordered_json;

// Reads a description file: valid JSON whose tree reaches no deeper than a
// project stream holds. On failure the result is empty and error names the
// file and what is wrong (the depth, for a tree too deep).
std::optional<description> loaddescription(const std::string& path, std::string& error);

// Builds the tree that a loaded description (read from path) sets out. Nodes
// that name a "source" file are stored in the package (which must then be
// given) and get their offset, size and compressed flag from it. On failure
// the result is null and error names the file, the place in it and what is
// wrong.
std::unique_ptr<folderitem> buildtree(const description& doc, const std::string& path, packagewriter* package,
                                      std::string& error);

// The description of a tree, such that reading it back builds the same stream.
description describetree(const folderitem& root);

// True when a value reads as text: printable ASCII, ANSI letters (0xA0 and
// up), tabs and line breaks; anything else is shown as hex.
bool istext(const char* bytes, uint32_t count);

// One line per node, indented by depth, then one line per property.
void listtree(const folderitem& node, std::ostream& out, int depth = 0);
