#pragma once
// The cards' posters for QML: "image://askposter/<node id>" gives the
// poster AskFiles keeps for that node (already at twice the card's size),
// or an empty image while it has none. The engine may ask from its image
// threads, so the provider keeps its own copy of each poster, taken on the
// main thread as AskFiles publishes it.

#include <QString>
#include <string>

class QQmlEngine;

namespace ostravane_app {

class AskFiles;

// The image URL of a node's poster.
QString ask_poster_url(const std::string& node_id);

// Adds the "askposter" provider to `engine`, fed by `files` (which must
// outlive neither: the provider keeps copies and stops taking them when
// `files` goes).
void install_ask_posters(QQmlEngine& engine, AskFiles& files);

}  // namespace ostravane_app
