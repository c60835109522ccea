'use strict';
class DataClassType extends Number {
  static DataClass = 1;
  static DocumentClass = 2;
}
class AttributeKind extends Number {
  static Field = 0;
  static Panel = 1;
  static Sheet = 2;
  static Space = 3;
  static Button = 4;
  static Image = 5;
  static HorizontalSplit = 6;
}
class AttributeValueType extends Number {
  static Unknown = 0;
  static Boolean = 1;
  static Integer = 2;
  static Largeint = 3;
  static Numeric = 4;
  static Currency = 5;
  static Float = 6;
  static Double = 7;
  static Bcd = 8;
  static Date = 9;
  static Time = 10;
  static DateTime = 11;
  static FixString = 12;
  static String = 13;
  static MaskEdit = 14;
  static Password = 14;
  static HyperLink = 15;
  static Memo = 16;
  static RichText = 17;
  static Blob = 18;
  static Image = 19;
  static Object = 20;
}
class AttributeRawType extends Number {
  static Empty = 0;
  static Integer = 3;
  static Integer64 = 20;
  static AnsiString = 256;
  static String = 258;
  static Double = 5;
  static Currency = 6;
  static Date = 7;
  static Boolean = 11;
  static Object = 73;
  static ByteArray = 8209;
}
class ApplicationType extends String {
  static Application         = "A"
  static Container           = "C"
  static Module              = "M"
  static Web                 = "W"
  static UserControl         = "U"
  static UserDialog          = "D"
  static UserTemplate        = "T"
  static ApplicationTemplate = "P"
  static FileTemplate        = "F"
}

class ClassFieldVisibility extends String {
  static Search       = "search"
  static Result       = "result"
  static Attribute    = "attribute"
}

class AttributeText extends AttributeSpace{}
class DesignProperty extends Attribute{
  constructor( name, type, value, defaultValue, possibleValues ) { 
    super( { name: name, label: name, type: type, value: value, defaultValue: defaultValue, values: possibleValues } );
  }
}
class DesignPropertyValueType extends AttributeValueType{}

class Align extends Number {
  static None = 0;
  static Top = 1;
  static Bottom = 2;
  static Left = 3;
  static Right = 4;
  static Client = 5;
}

class Alignment extends Number {
  static Auto = -1;
  static Left = 0;
  static Right = 1;
  static Center = 2;
}

class VerticalAlignment extends Number {
  static Top = 0;
  static Center = 1;
  static Bottom = 2;
}

class SortingOrder extends Number {
  static Asc = 1;
  static Desc = 2;
}

class SummaryKind extends Number {
  static Sum = 1;
  static Min = 2;
  static Max = 3;
  static Count = 4;
  static Avg = 5;
}

class SummaryPosition extends Number {
  static Group = 1;
  static GroupFooter = 2;
  static Footer = 3;
}

class WhereOperator extends Number {
  static Equal = 0;
  static NotEqual = 1;
  static GreaterThan = 2;
  static LessThan = 3;
  static GreaterThanOrEqual = 4;
  static LessThanOrEqual = 5;
  static IsNull = 6;
  static IsNotNull = 7;
  static In = 8;
  static Between = 9;
  static Containing = 10;
  static Like = 11;
  static Yesterday = 12;
  static Today = 13;
  static Tomorrow = 14;
  static LastWeek = 15;
  static LastMonth = 16;
  static LastYear = 17;
  static ThisWeek = 18;
  static ThisMonth = 19;
  static ThisYear = 20;
  static NextWeek = 21;
  static NextMonth = 22;
  static NextYear = 23;
  static LastNDays = 26;
  static NextNDays = 27;
  static UntilToday = 28;
  static FromToday = 29;
  static LoggedUser = 30;
  static UntilNow = 31;
  static FromNow = 32;
}

class SortOrder extends String {
  static None = `none`;
  static Asc = `asc`;
  static Desc = `desc`;
}

class FileAttribute extends Number {
   static ReadOnly = 0;
   static Hidden = 1;
   static System = 2;
   static Directory = 3;
   static Archive = 4;
   static Device = 5;
   static Normal = 6;
   static Temporary = 7;
   static Compressed = 10;
   static Offline = 11;
   static Encrypted = 13;
   static SymLink = 14;
}

class LogAction extends String {
  static Created  = `C`;
  static Modified = `M`;
  static Deleted  = `D`;
  static Version  = `V`;
}

function __queryGetClassSafe(dataClass) {
  if (dataClass instanceof __class)
    return dataClass;
  else if (typeof dataClass === "function" && dataClass.prototype instanceof __record)
    return dataClass.dataClass;
  else
    throw `Incorect parameter! ${dataClass} can cannot be treated as DataClass object!`;
}
function __safeBoolToString(val) {
  if (typeof val === "string" || val instanceof String)
    return (val === "T" || val === "1") ? "T" : "F";
  else
    return Boolean(val) ? "T" : "F";
}
//**********************************************************************************

