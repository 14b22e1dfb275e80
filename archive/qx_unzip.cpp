// qx_unzip.cpp - placeholder until whole-archive extraction lands.
#include "archive/qx_unzip.h"
namespace QXUnzip {
void ExtractArchive(const std::string&, const std::string&) {}
void ListArchive(const std::string&, std::vector<ListedEntry>&) {}
void MakeFolderTree(const std::string&) {}
bool FolderExists(const std::string&) { return false; }
std::string TargetPathInside(const std::string&, const std::string&) { return {}; }
}  // namespace QXUnzip
