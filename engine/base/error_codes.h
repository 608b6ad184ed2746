// The engine's error codes, one constant per named code. A code is an
// unsigned 16-bit number; 0 means no error. Codes 11299 to 11307 have a
// message but no constant name. Constants only: usable from any thread.
#pragma once

#include <cstdint>

namespace orn::engine {

// Raise stores any code it is given, this one included; GetErrorMessage gives the unknown-error
// text for it unless the table holds a message for 0.
inline constexpr std::uint16_t KALDOR_NONE = 0;
// The values ascend through the file, from 8705 to 15878, all well inside the unsigned 16-bit
// range.
inline constexpr std::uint16_t KALDOR_BOF = 8705;
inline constexpr std::uint16_t KALDOR_EOF = 8706;
inline constexpr std::uint16_t KALDOR_KEYORRECDELETED = 8708;
inline constexpr std::uint16_t KALDOR_NOCURRREC = 8709;
inline constexpr std::uint16_t KALDOR_RECNOTFOUND = 8710;
inline constexpr std::uint16_t KALDOR_ENDOFBLOB = 8711;
inline constexpr std::uint16_t KALDOR_HEADERCORRUPT = 8961;
inline constexpr std::uint16_t KALDOR_FILECORRUPT = 8962;
inline constexpr std::uint16_t KALDOR_MEMOCORRUPT = 8963;
inline constexpr std::uint16_t KALDOR_INDEXCORRUPT = 8965;
inline constexpr std::uint16_t KALDOR_READERR = 9217;
inline constexpr std::uint16_t KALDOR_WRITEERR = 9218;
inline constexpr std::uint16_t KALDOR_RECTOOBIG = 9477;
inline constexpr std::uint16_t KALDOR_TABLEFULL = 9479;
inline constexpr std::uint16_t KALDOR_DATABASEFULL = 9480;
inline constexpr std::uint16_t KALDOR_INTERNALLIMIT = 9482;
inline constexpr std::uint16_t KALDOR_INDEXLIMIT = 9487;
inline constexpr std::uint16_t KALDOR_FLDLIMIT = 9492;
inline constexpr std::uint16_t KALDOR_OPENBLOBLIMIT = 9494;
inline constexpr std::uint16_t KALDOR_BLOBLIMIT = 9498;
inline constexpr std::uint16_t KALDOR_KEYVIOL = 9729;
inline constexpr std::uint16_t KALDOR_MINVALERR = 9730;
inline constexpr std::uint16_t KALDOR_MAXVALERR = 9731;
inline constexpr std::uint16_t KALDOR_REQDERR = 9732;
inline constexpr std::uint16_t KALDOR_OUTOFRANGE = 9985;
inline constexpr std::uint16_t KALDOR_PRIMARYKEYREDEFINE = 9993;
inline constexpr std::uint16_t KALDOR_INVALIDBLOBOFFSET = 9998;
inline constexpr std::uint16_t KALDOR_INVALIDFLDTYPE = 10000;
inline constexpr std::uint16_t KALDOR_INVALIDVCHKSTRUCT = 10006;
inline constexpr std::uint16_t KALDOR_INDEXNAMEREQUIRED = 10010;
inline constexpr std::uint16_t KALDOR_INVALIDPASSWORD = 10015;
inline constexpr std::uint16_t KALDOR_INVALIDINDEXNAME = 10022;
inline constexpr std::uint16_t KALDOR_INVALIDIDXDESC = 10023;
inline constexpr std::uint16_t KALDOR_INVALIDKEY = 10026;
inline constexpr std::uint16_t KALDOR_INDEXEXISTS = 10027;
inline constexpr std::uint16_t KALDOR_INVALIDBLOBLEN = 10029;
inline constexpr std::uint16_t KALDOR_INVALIDBLOBHANDLE = 10030;
inline constexpr std::uint16_t KALDOR_TABLEOPEN = 10031;
inline constexpr std::uint16_t KALDOR_INVALIDFIELDNAME = 10038;
inline constexpr std::uint16_t KALDOR_NOSUCHFILTER = 10050;
inline constexpr std::uint16_t KALDOR_INVALIDFILTER = 10051;
// These ten codes run consecutively from 10221 to 10230; the next run starts at 10241.
inline constexpr std::uint16_t KALDOR_LOCKREADLOCK = 10221;
inline constexpr std::uint16_t KALDOR_LOCKREADUNLOCK = 10222;
inline constexpr std::uint16_t KALDOR_LOCKWRITELOCK = 10223;
inline constexpr std::uint16_t KALDOR_LOCKWRITEUNLOCK = 10224;
inline constexpr std::uint16_t KALDOR_READLOCK = 10225;
inline constexpr std::uint16_t KALDOR_READUNLOCK = 10226;
inline constexpr std::uint16_t KALDOR_WRITELOCK = 10227;
inline constexpr std::uint16_t KALDOR_WRITEUNLOCK = 10228;
inline constexpr std::uint16_t KALDOR_TRANSLOCK = 10229;
inline constexpr std::uint16_t KALDOR_TRANSUNLOCK = 10230;
inline constexpr std::uint16_t KALDOR_LOCKED = 10241;
inline constexpr std::uint16_t KALDOR_UNLOCKFAILED = 10242;
inline constexpr std::uint16_t KALDOR_NEEDEXCLACCESS = 10253;
inline constexpr std::uint16_t KALDOR_RECLOCKFAILED = 10258;
inline constexpr std::uint16_t KALDOR_NOTSUFFTABLERIGHTS = 10498;
inline constexpr std::uint16_t KALDOR_NOTABLOB = 10753;
// The codes from here to KALDOR_OSENOTSAM are the ones EngineCodeOfOSError returns for the
// platform errors it lists; a sharing violation, for example, gives 11013.
inline constexpr std::uint16_t KALDOR_OSENOENT = 11010;
inline constexpr std::uint16_t KALDOR_OSEMFILE = 11012;
inline constexpr std::uint16_t KALDOR_OSEACCES = 11013;
inline constexpr std::uint16_t KALDOR_OSEBADF = 11014;
inline constexpr std::uint16_t KALDOR_OSENOMEM = 11016;
inline constexpr std::uint16_t KALDOR_OSENODEV = 11023;
inline constexpr std::uint16_t KALDOR_OSENOTSAM = 11025;
// This is the default of EngineCodeOfOSError for any unlisted platform error, and ErrorCodeOf also
// returns it for an exception that is not an EKALDOREngineError.
inline constexpr std::uint16_t KALDOR_OSUNKNOWN = 11047;
// The remote codes run from 11276 to 11298, with 11278 having no constant.
inline constexpr std::uint16_t KALDOR_REMOTECOMMLOST = 11276;
inline constexpr std::uint16_t KALDOR_REMOTEENCRYPTREQ = 11277;
inline constexpr std::uint16_t KALDOR_REMOTEUNKNOWN = 11279;
inline constexpr std::uint16_t KALDOR_REMOTECONNECT = 11280;
inline constexpr std::uint16_t KALDOR_REMOTENOLOGIN = 11281;
inline constexpr std::uint16_t KALDOR_REMOTEMAXCONNECT = 11282;
inline constexpr std::uint16_t KALDOR_REMOTEADDRESSBLOCK = 11283;
inline constexpr std::uint16_t KALDOR_REMOTECALLBACK = 11284;
inline constexpr std::uint16_t KALDOR_REMOTECALLBACKERR = 11285;
inline constexpr std::uint16_t KALDOR_REMOTEVERSION = 11286;
inline constexpr std::uint16_t KALDOR_REMOTEINVLOGIN = 11287;
inline constexpr std::uint16_t KALDOR_REMOTENOTAUTH = 11288;
inline constexpr std::uint16_t KALDOR_REMOTENOTADMIN = 11289;
inline constexpr std::uint16_t KALDOR_REMOTEINVUSER = 11290;
inline constexpr std::uint16_t KALDOR_REMOTENOUSER = 11291;
inline constexpr std::uint16_t KALDOR_REMOTEDUPUSER = 11292;
inline constexpr std::uint16_t KALDOR_REMOTEINVDB = 11293;
inline constexpr std::uint16_t KALDOR_REMOTENODB = 11294;
inline constexpr std::uint16_t KALDOR_REMOTEDUPDB = 11295;
inline constexpr std::uint16_t KALDOR_REMOTEINVDBUSER = 11296;
inline constexpr std::uint16_t KALDOR_REMOTENODBUSER = 11297;
inline constexpr std::uint16_t KALDOR_REMOTEDUPDBUSER = 11298;
// The sequence resumes after the unnamed codes; GetErrorName gives an empty string for those,
// because their entries carry no name.
inline constexpr std::uint16_t KALDOR_REMOTEINVREQUEST = 11308;
inline constexpr std::uint16_t KALDOR_IMPORTERROR = 11309;
inline constexpr std::uint16_t KALDOR_EXPORTERROR = 11310;
inline constexpr std::uint16_t KALDOR_LOADSTREAMERROR = 11312;
inline constexpr std::uint16_t KALDOR_SAVESTREAMERROR = 11313;
inline constexpr std::uint16_t KALDOR_TRIGGERERROR = 11314;
inline constexpr std::uint16_t KALDOR_SQLPARSE = 11949;
inline constexpr std::uint16_t KALDOR_SQLEXEC = 11950;
inline constexpr std::uint16_t KALDOR_OLDVERSION = 12035;
inline constexpr std::uint16_t KALDOR_BADSIGNATURE = 12036;
inline constexpr std::uint16_t KALDOR_SEARCHCOLREQD = 12292;
inline constexpr std::uint16_t KALDOR_TABLEEXISTS = 13060;
// Compressing a buffer failed. The name is published as it stands; keep it.
inline constexpr std::uint16_t NSSZFI_VNVBRESS = 15001;
inline constexpr std::uint16_t KALDOR_UNCOMPRESS = 15002;
// This is the largest code in the file; any code with no table entry gets an empty name and the
// unknown-error message.
inline constexpr std::uint16_t KALDOR_CANNOTLOADLDDRV = 15878;

}  // namespace orn::engine
