import QtQuick 2.15
import QtQuick.Window 2.15

Window {
    width: 420
    height: 320
    color: "#202020"
}
