#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace platform {

// The console's pictures. The tree and toolbar images are SVG files in the
// resource file (resources/icons/), drawn at the size and scale asked for.
// Tree images by index 1..13: binoculars, notepad with gear, person, key,
// gears, network of three computers, letter H in a blue disc, red cross,
// information sheet, warning triangle, green play arrow, red stop sign,
// magnifier over a sheet.
QIcon treeImage(int index);
// Toolbar images 1..6: green play arrow, red stop sign, person, folder with
// gears, white cross in a green disc, blue question mark.
QIcon toolbarImage(int index);
// The network of three computers.
QIcon applicationIcon();

// The tunnel's state light: a disc in the state's colour, for the status bar
// (size in device-independent pixels, drawn for the screen's scale).
QPixmap stateLight(const QColor& colour, int size);
// The application icon with a state light in its lower right corner, for the
// notification area.
QIcon applicationIcon(const QColor& stateColour);

// Picture buttons (85 x 25 device-independent pixels): a green tick or a red
// cross with a label.
enum class ButtonPicture { Ok, Cancel };
QPixmap buttonPicture(ButtonPicture kind, const QString& label);

// The about box's banner: the application icon and the product name on a
// blue band.
QPixmap bannerPicture(const QString& product, QSize size);

}  // namespace platform
