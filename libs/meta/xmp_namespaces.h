// Namespace URIs of the XMP properties this program reads and writes.
#pragma once

namespace pm::meta::ns {

// Each constant is the full namespace URI, including its trailing '#' or '/'. XML compares
// namespaces as whole strings, so a single changed character makes it a different namespace.
inline constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr const char* kXml = "http://www.w3.org/XML/1998/namespace";
inline constexpr const char* kDc = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* kXmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* kXmpRights = "http://ns.adobe.com/xap/1.0/rights/";
inline constexpr const char* kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr const char* kExif = "http://ns.adobe.com/exif/1.0/";
// A separate namespace from kExif, so the same property name means a different property in each.
inline constexpr const char* kExifEx = "http://cipa.jp/exif/1.0/";
inline constexpr const char* kTiff = "http://ns.adobe.com/tiff/1.0/";
inline constexpr const char* kAux = "http://ns.adobe.com/exif/1.0/aux/";
inline constexpr const char* kLr = "http://ns.adobe.com/lightroom/1.0/";
inline constexpr const char* kIptcCore = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
inline constexpr const char* kCrs = "http://ns.adobe.com/camera-raw-settings/1.0/";
// Region structures in this schema describe their areas with fields in the kStArea namespace.
inline constexpr const char* kMwgRs = "http://www.metadataworkinggroup.com/schemas/regions/";
// kStArea and kStDim are namespaces for the fields of structured values, area and dimensions, not
// schemas of top-level properties.
inline constexpr const char* kStArea = "http://ns.adobe.com/xmp/sType/Area#";
inline constexpr const char* kStDim = "http://ns.adobe.com/xap/1.0/sType/Dimensions#";
// The program's own namespace (prefix "pm").
inline constexpr const char* kPm = "http://ns.velkor-pellatra.org/photonmill/1.0/";

}  // namespace pm::meta::ns
