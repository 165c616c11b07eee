/*
 * Holds the fixed strings the stomach code builds its answers, logs and folder names from; nothing
 * here has behaviour. The user-facing answers are Chinese sentences returned whole. The log texts
 * are English fragments that are joined with a count, path or cause between a head and a tail
 * part.
 */
#pragma once
// Fixed texts of the stomach and the droppings: answers, log lines (after the "[mewlark] " prefix),
// names in the stomach folder.
#include <string_view>

namespace mewlark::stomach_text {

inline constexpr std::string_view kBadId = "非法 id";
inline constexpr std::string_view kNoOrigin = "没有原路径记录";
inline constexpr std::string_view kNoCrossDeviceFolders = "跨盘文件夹暂不支持,喂我同盘的吧";
inline constexpr std::string_view kOriginFolderGone = "原来的文件夹不见了,先留在肚子里吧";
// Not from the machine's error list: what the cat could not do, in its words.
inline constexpr std::string_view kStillBeingWritten = "这个文件还在被别的程序写着,没吃它,原样留在原处喵";
inline constexpr std::string_view kNoCrossDeviceSpecial = "管道、套接字这类特殊文件不能跨盘吃,喂我普通文件吧";
inline constexpr std::string_view kNameNotUtf8 = "找不到这个文件:它的名字不是 UTF-8,改个名再喂我吧";
inline constexpr std::string_view kPathHasNul = "路径里有 NUL 字符,这不是一个文件的路径";
inline constexpr std::string_view kStomachNotOurs = "肚子(stomach 文件夹)被换成了别的东西,先不往里放";
inline constexpr std::string_view kPathGone = "找不到它了,可能已经被挪走或删掉了";
inline constexpr std::string_view kNoAccess = "没有权限挪动它,原样留在原处喵";
inline constexpr std::string_view kNotPermitted = "系统不许挪动它(被锁住了或是别人的),原样留在原处喵";
inline constexpr std::string_view kNameTaken = "肚子里这个名字刚被占了,再喂我一次吧";
inline constexpr std::string_view kHoldsStomach = "这个文件夹里装着我的肚子,吞不下自己喵";
inline constexpr std::string_view kNameTooLong = "名字太长了,肚子里放不下,改短点再喂我吧";
inline constexpr std::string_view kSamePathTwice = "同一个文件给了两次,只吃一次喵";
inline constexpr std::string_view kAlreadyEaten = "已经在肚子里了";
inline constexpr std::string_view kOriginNotAbsolute = "原路径不是完整路径,不知道放回哪里,先留在肚子里吧";
inline constexpr std::string_view kRecordUnreadableNow = "原路径记录现在读不出来,先留在肚子里吧";
inline constexpr std::string_view kPathNotAbsolute = "不是完整路径,不知道是哪个文件,没吃它喵";
inline constexpr std::string_view kPathEndsInDots = "路径以 . 或 .. 结尾,说不准是哪个文件夹,没吃它喵";
inline constexpr std::string_view kRecordUnreadableLog = "stomach record unreadable: ";
// The stomach is the folder of this name directly under the data folder, and stomach_dir creates
// it with its parents.
inline constexpr std::string_view kStomachFolder = "stomach";
// Appended to a stored name to give its sidecar, so an item stored as "x" keeps its origin path in
// "x.meta".
inline constexpr std::string_view kSidecarSuffix = ".meta";
inline constexpr std::string_view kRestorePrefix = "还原_";
// What final_component answers when a path has no final component left once trailing separators
// are dropped.
inline constexpr std::string_view kNamelessItem = "file";
// Joins a path to its cause in an eat answer, as in "/a/b.txt: " followed by the reason.
inline constexpr std::string_view kPathErrorSep = ": ";
// os_error_text puts the system's message before this and the errno number between it and the
// closing text.
inline constexpr std::string_view kOsErrorOpen = " (os error ";
inline constexpr std::string_view kOsErrorClose = ")";
// The eat log is this head, the eaten count and the tail, as in "ate 3 file(s) -> stomach".
inline constexpr std::string_view kAteLog = "ate ";
inline constexpr std::string_view kAteLogTail = " file(s) -> stomach";
inline constexpr std::string_view kRestoredLog = "restored ";
inline constexpr std::string_view kRestoredLogArrow = " -> ";
inline constexpr std::string_view kFlushedLog = "stomach flushed: ";
inline constexpr std::string_view kFlushedLogTail = " -> recycle bin";
inline constexpr std::string_view kStaysLog = "stays in the stomach: ";
inline constexpr std::string_view kStaysLogSep = ": ";
inline constexpr std::string_view kIconOkLog = "file_icon ok: ";
inline constexpr std::string_view kIconFailedLog = "file_icon FAILED (";
inline constexpr std::string_view kIconFailedLogSep = "): ";
inline constexpr std::string_view kIconByExtSep = " | by-ext: ";
inline constexpr std::string_view kPoopLabel = "poop";
inline constexpr std::string_view kPoopPage = "poop.html";
inline constexpr std::string_view kPoopLog = "poop spawned at ";
inline constexpr std::string_view kPoopLogSep = ",";
// The bounds named here are exactly the range of a signed 32-bit integer.
inline constexpr std::string_view kPoopPlace = "x and y must be finite numbers from -2147483648 to 2147483647";

}  // namespace mewlark::stomach_text
