#pragma once
// Command ids of the menus, the toolbar and the context menus. The values are kept from the
// original resources so that logs, tests and stored shortcuts agree on them.

namespace quendra::app {

enum CommandId : int {
    // Device-window menu and toolbar.
    ID_OPEN_IMAGE = 32824,
    ID_CREATE_BACKUP = 32825,
    ID_CREATE_RAID = 32823,
    ID_LOGICAL_VOLUME = 32836,
    ID_SCAN_FILES = 32867,
    ID_SCAN_PARTITIONS = 32847,
    ID_CREATE_REGION = 32827,
    ID_FILE_TYPE = 32800,
    ID_FREE_SPACE = 32828,
    ID_SAVE_SCAN_INFO = 32822,
    ID_OPEN_SCAN_INFO = 32820,
    ID_DOCUMENT_ANALYSIS = 32849,
    ID_LANG_SIMPLIFIED = 32840,
    ID_LANG_TRADITIONAL = 32841,
    ID_LANG_ENGLISH = 32842,
    ID_HELP = 32773,
    ID_ABOUT = 57664,
    ID_EXIT = 32848,
    ID_STOP = 32787,

    // Partition-window menu and toolbar.
    ID_RELOAD = 32850,
    ID_SAVE_SELECTED = 32797,
    ID_SAVE_CHECKED = 32799,
    ID_CLEAR_CHECKS = 32802,
    ID_SELECT_ALL = 32801,
    ID_CODE_BIG5 = 32807,
    ID_CODE_UNICODE = 32809,
    ID_CODE_ANSI = 32812,
    ID_CODE_UTF8 = 32813,

    // Device-tree context menu.
    ID_CTX_QUICK_SCAN = 32803,
    ID_CTX_SCAN_FILES = 32886,
    ID_CTX_CREATE_REGION = 32887,
    ID_CTX_CREATE_BACKUP = 32888,
    ID_CTX_FILE_TYPE = 32804,
    ID_CTX_OPEN_SCAN_INFO = 32790,
    ID_CTX_SAVE_SCAN_INFO = 32791,
    ID_CTX_DELETE_SCAN_INFO = 32776,
    ID_CTX_DELETE_ITEM = 32778,
    ID_CTX_ADD_TO_RAID = 32826,
    ID_CTX_HEX_VIEW = 32834,
    ID_CTX_REFRESH = 32891,

    // Directory-tree and file-list context menus.
    ID_STAT_SELECTED = 32783,
    ID_STAT_CHECKED = 32784,
    ID_LIST_SAVE_SELECTED = 32852,
    ID_LIST_SAVE_CHECKED = 32854,
    ID_LIST_STAT_SELECTED = 32785,
    ID_LIST_STAT_CHECKED = 32786,
    ID_LIST_HEX_VIEW = 32796,
    ID_LIST_PREVIEW = 32798,

    // Log pane and tabs.
    ID_LOG_CLEAR = 32844,
    ID_LOG_SAVE = 32846,
    ID_TAB_CLOSE = 32780,
};

}  // namespace quendra::app
