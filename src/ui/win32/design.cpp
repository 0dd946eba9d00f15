/*
 * Holds the layout of two windows as constant tables, with no logic of its own. Each control row
 * gives a name, a kind, four numbers for place and size and a text, then optional values; the two
 * WindowDesign constants join these tables with a title and a font. The names serve as keys:
 * TForm2 passes Form2Design to its Window base and looks up "Image1" to get its picture, so
 * renaming that row means changing the lookups as well.
 */
#include "design.h"

#include "resource.h"

namespace {

using enum ControlKind;

// By area from the top of the window down, as the designer lists them.
constexpr ControlDesign form1Controls[] = {
    {"Label8", Label, 40, 16, 101, 13, "Сканируемая папка"},
    {"Edit2", Edit, 160, 8, 721, 21, "Edit2", 10},
    {"SpeedButton1", FlatButton, 888, 8, 23, 22, "..."},
    {"Button6", Button, 960, 8, 75, 25, "Сохранить", 11},
    {"ListBox1", ListBox, 32, 48, 849, 201, "", 0},
    {"Button1", Button, 944, 80, 107, 25, "Сканирование Mp3 ", 1},
    {"Button2", Button, 944, 120, 105, 25, "Сохранить", 2},
    {"Label4", Label, 944, 176, 34, 13, "Search"},
    {"Label5", Label, 992, 176, 32, 13, "Label5"},
    {"Label6", Label, 952, 200, 25, 13, "Scan"},
    {"Label7", Label, 995, 200, 28, 13, "label7"},
    {"Label1", Label, 64, 256, 760, 13,
     "Исключаемые папки или любые символы например если добавить \"noscan\" то исключаются все файлы или "
     "папки в которых присутствует \"noscan\""},
    {"Memo1", Memo, 32, 280, 833, 89, "Memo1", 3},
    {"Button7", Button, 936, 288, 105, 25, "Добавить папку", 12},
    {"Button3", Button, 936, 328, 105, 25, "Сохранить", 4},
    {"Label3", Label, 56, 376, 109, 13, "Сгенерированый m3u"},
    {"ListBox2", ListBox, 32, 400, 841, 161, "", 9},
    {"Edit1", Edit, 1048, 392, 25, 21, "100", 5},
    {"Label2", Label, 880, 400, 149, 13, "Сколько генерировать песен"},
    {"BitBtn1", PictureButton, 888, 424, 193, 25, "Генерировать m3u ", 13, false, IDI_GENERATE},
    {"Button5", Button, 944, 464, 113, 25, "Запустить m3u", 7},
    {"CheckBox2", CheckBox, 904, 512, 185, 17, "Запустить m3u после генерации", 8, true},
    {"CheckBox1", CheckBox, 880, 536, 209, 17, "Выйти из программы после запуска ", 6, true},
};

constexpr MenuItemDesign form1Menu[] = {
    {"N1", "Помощь"},
    {"N2", "О программе"},
};

// Values are matched by position, so a late one needs those before it written out: Image1 gives -1
// and false to reach IDR_ABOUT, and StaticText1 adds a 0 to reach its last value.
constexpr ControlDesign form2Controls[] = {
    {"StaticText2", StaticText, 224, 32, 165, 17, "Всем, кто любит музыку"},
    {"Image1", Picture, 120, 56, 385, 425, "", -1, false, IDR_ABOUT},
    {"StaticText1", StaticText, 48, 496, 575, 17, "Muzorama   —   версия 1.1   —   05.04.2019", -1, false, 0,
     0x000000FF},
};

} // namespace

const WindowDesign Form1Design = {"Form1", "Muzorama",    69,       23, 1100, 569, "MS Sans Serif",
                                  8,       form1Controls, form1Menu};

// The empty braces stand where Form1Design names its menu table: this window has no menu.
const WindowDesign Form2Design = {"Form2", "О программе",   192, 125,           638,
                                  524,     "MS Sans Serif", 8,   form2Controls, {}};
