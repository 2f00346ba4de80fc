#!/usr/bin/env bash
# Fails when a project #include points up the dependency order of the source folders.
# Each folder lists the folders it may include from (besides itself).
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A ALLOWED=(
    [common]=""
    [models]="common"
    [http]="common"
    [rules]="common models"
    [competition]="common models rules"
    [timer]="common models rules competition http app"
    [hardware]="common models rules competition http app timer"
    [app]="common models rules competition http"
    [excel]="common models rules competition"
    [pdf]="common models rules competition"
    [portal]="common models rules competition http excel pdf"
    [billing]="common models rules competition http excel pdf portal"
    [payments]="common models rules competition http excel pdf portal billing app"
    [net/venue]="common models rules competition http excel pdf portal billing app"
    [net/client]="common models rules competition http excel pdf portal billing app timer hardware"
    [web]="common models rules competition http excel pdf portal billing payments app net/venue"
    [local_web]="common models rules competition http excel pdf portal billing payments app net/venue net/client web"
    [led]="common models rules competition http excel pdf portal billing app timer hardware net/venue net/client"
    # The desktop's areas: the main window uses every other area, and no area below it uses the window.
    [gui/look]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led"
    [gui/startup]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/billing"
    [gui/network]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/startup"
    [gui/led]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look"
    [gui/screens]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look"
    [gui/protocol]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/screens"
    [gui/billing]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look"
    [gui/checkout]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look"
    [gui/settlement]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/startup gui/billing gui/checkout"
    [gui/payments_window]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/startup gui/network gui/billing gui/checkout gui/settlement"
    [gui/event_session]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/billing gui/startup gui/screens gui/protocol"
    [gui/venue_link]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/billing gui/startup gui/screens gui/protocol gui/event_session"
    [gui/displays]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/screens gui/protocol gui/event_session gui/led"
    [gui/main_window]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/startup gui/network gui/led gui/screens gui/protocol gui/event_session gui/venue_link gui/displays gui/billing gui/checkout gui/settlement gui/payments_window"
    [gui/desktop]="common models rules competition http excel pdf portal billing payments app timer hardware net/venue net/client led gui/look gui/startup gui/network gui/led gui/screens gui/protocol gui/event_session gui/venue_link gui/displays gui/main_window gui/billing gui/checkout gui/settlement gui/payments_window"
)

# The folder of a file under src/, as the table names it.
folder_of() {
    local rel=${1#src/}
    case "$rel" in
        net/*) echo "$rel" | cut -d/ -f1-2 ;;
        gui/*) echo "$rel" | cut -d/ -f1-2 ;;
        */*) echo "$rel" | cut -d/ -f1 ;;
        *) echo "" ;;
    esac
}

status=0
while IFS= read -r file; do
    source_folder=$(folder_of "$file")
    [[ -z "$source_folder" ]] && continue
    if [[ ! -v ALLOWED[$source_folder] ]]; then
        echo "check-layers: $file: folder '$source_folder' is not in scripts/check-layers.sh" >&2
        status=1
        continue
    fi
    allowed=" $source_folder ${ALLOWED[$source_folder]} "
    while IFS= read -r include; do
        target=$(folder_of "src/$include")
        [[ -z "$target" ]] && continue
        [[ ! -v ALLOWED[$target] ]] && continue
        if [[ "$allowed" != *" $target "* ]]; then
            echo "check-layers: $file includes \"$include\": $source_folder may not use $target" >&2
            status=1
        fi
    done < <(grep -oE '^\s*#\s*include\s+"[^"]+"' "$file" | sed -E 's/.*"([^"]+)".*/\1/')
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

if [[ $status -eq 0 ]]; then
    echo "check-layers: every include points down"
fi
exit $status
