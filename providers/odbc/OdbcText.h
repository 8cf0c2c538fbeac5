// Texts of the ODBC provider: the ODBC connection string made from an ADO one, and the
// ODBC call escape of a procedure call.
#pragma once

#include "QvADO.h"

#include <string>
#include <string_view>

// The ODBC driver the provider uses for a connection string that does not name its own:
// QV_ODBC_DRIVER, by default "FreeTDS" (the name Debian's tdsodbc package registers with
// unixODBC).
std::string OdbcDriverName();

// An ADO connection string for SQL Server as an ODBC one. A string that names its own
// ODBC driver or DSN ("Driver=", "DSN=", "FILEDSN=") is passed on without "Provider";
// otherwise Data Source, Initial Catalog, User ID, Password, Integrated Security,
// Application Name and Workstation ID are mapped for `driver`; other keys are left out.
// FreeTDS gets "host,port" as Server and Port, TDS_Version=7.4 and ClientCharset=UTF-8.
std::string OdbcConnectionString(const TConnectionString& cs, const std::string& driver = OdbcDriverName());

// "EXEC proc ?, ? OUT, 'x'" -> "{call proc(?,?,'x')}": a single procedure call whose
// arguments are parameter markers or literals. Any other text is returned unchanged (it
// runs as a batch, e.g. DECLARE ... EXEC ... SELECT).
std::string OdbcCallText(std::string_view sql);
