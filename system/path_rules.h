#pragma once

#include <string>
#include <string_view>

namespace tavik::sys {

// True where a backslash in a name only ever separates folders and no name
// holds a control character (Windows), so that a name printed with its
// backslashes as they are can never read as another. Each host file
// answers for its own system.
bool BackslashOnlySeparatesFolders();

// What a walk puts between a folder's name and its entries' names.
char FolderSeparator();
// True for every character that separates folders in a name.
bool IsFolderSeparator(char c);

// A name as a line or a message shows it: escaped as core::AppendEscapedName
// escapes it, with backslashes doubled where a name can hold both.
void AppendShownName(std::string& out, std::string_view name);
std::string ShownName(std::string_view name);

}  // namespace tavik::sys
