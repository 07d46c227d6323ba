import QtQuick 2.15

Rectangle {
    width: 1e12
    height: 300
}
