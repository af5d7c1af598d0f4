# The statements the service runs for its three collections' rows, for the sqlite3 tool: the
# tables' schema and a script of autocommitted statements per kind of row. An intelligence event
# is two inserts and the UX row count. Sourced by the comparison scripts beside it.

attributes=""
for n in 1 2 3 4 5 6 7 8 9; do
    attributes+=", AttrName$n STRING, AttrValue$n"
done
columns="Time, ProviderID, Type, Category, EventToClear"
for n in 1 2 3 4 5 6 7 8 9; do
    columns+=", AttrName$n, AttrValue$n"
done
schema="CREATE TABLE IF NOT EXISTS UserInteractions (ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \
Time TIME NOT NULL, Version TEXT NOT NULL, Location INTEGER NOT NULL, Event INTEGER NOT NULL, \
EventQualifier INTEGER NOT NULL, OldValue NOT NULL, NewValue NOT NULL, EventSpecific1 NOT NULL, \
EventSpecific2 NOT NULL);
CREATE TABLE IF NOT EXISTS AppDomainStatistics (ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \
Name TEXT NOT NULL, Description TEXT NOT NULL, Category TEXT NOT NULL, Priority INTEGER NOT NULL, \
TimeStart TIME NOT NULL, TimeEnd TIME NOT NULL, BandwidthUp INTEGER NOT NULL, \
BandwidthDown INTEGER NOT NULL, NetworkInterfaceType INTEGER NOT NULL, MACAddress TEXT NOT NULL, \
NetworkName TEXT NOT NULL, BSSID TEXT NOT NULL, APScore INTEGER NOT NULL, \
CurrentProfile TEXT NOT NULL);"
for table in IntelligenceEvents_Upload IntelligenceEvents_UX; do
    schema+="
CREATE TABLE IF NOT EXISTS $table (ID INTEGER PRIMARY KEY NOT NULL, Time TIME NOT NULL, \
ProviderID INTEGER NOT NULL, Type INTEGER NOT NULL, Category INTEGER NOT NULL, \
EventToClear INTEGER$attributes);"
done

nulls=$(printf ',NULL%.0s' $(seq 12))
# Writes the statements of ROWS rows of one kind into a script: intelligence, appdomain, user,
# or mixed (the three kinds in turn, starting with intelligence).
generate() {
    local kind=$1 rows=$2 out=$3
    awk -v kind="$kind" -v rows="$rows" -v columns="$columns" -v nulls="$nulls" 'BEGIN {
        split("intelligence appdomain user", turn, " ")
        for (i = 0; i < rows; i++) {
            t = sprintf("2024-03-05 %02d:%02d:%02d", int(i / 3600) % 24, int(i / 60) % 60, i % 60)
            k = kind == "mixed" ? turn[i % 3 + 1] : kind
            if (k == "intelligence") {
                values = "(\x27" t "\x27,205,120,1,7,\x27signal\x27,-60,\x27ssid\x27," \
                         "\x27O\x27\x27Hara\x27,\x27channel\x27,11" nulls ");"
                print "INSERT INTO IntelligenceEvents_Upload (" columns ") Values " values
                print "INSERT INTO IntelligenceEvents_UX (" columns ") Values " values
                print "Select Count (*) from IntelligenceEvents_UX;"
            } else if (k == "appdomain") {
                print "INSERT INTO AppDomainStatistics (Name, Description, Category, Priority, " \
                      "TimeStart, TimeEnd, BandwidthUp, BandwidthDown, NetworkInterfaceType, " \
                      "MACAddress, NetworkName, BSSID, APScore, CurrentProfile) Values " \
                      "(\x27browser.exe\x27,\x27Browser\x27,\x27Web\x27,1,\x27" t "\x27,\x27" t \
                      "\x27,5000000000,123456,71,\x2700:11:22:33:44:55\x27,\x27Home\x27," \
                      "\x27aa:bb:cc:dd:ee:ff\x27,4,\x27Home\x27);"
            } else {
                print "INSERT INTO UserInteractions (Time, Version, Location, Event, " \
                      "EventQualifier, OldValue, NewValue, EventSpecific1, EventSpecific2) " \
                      "Values (\x27" t "\x27,\x271.4\x27,3,12,0,\x27Off\x27,\x27On\x27,1,\x27\x27);"
            }
        }
    }' > "$out"
}

