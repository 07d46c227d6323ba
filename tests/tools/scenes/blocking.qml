import QtQuick 2.15

// A scene whose GUI thread stops returning to its event loop after a while.
Ticking {
    blocks: true
}
