// The web view helper: a GTK 3 process holding one WebKitGTK view inside a GtkPlug,
// which the application embeds with XEmbed. It talks to the application over the
// channel descriptor it is given (see WebViewChannel.h), answers the custom scheme
// from the application's resource provider, injects the page bridge and reports
// navigations for the application's policy callbacks.
//
//   vornask-webview-helper --channel-fd N --parent-pid P
//
// The helper belongs to its parent: it ends when the channel closes, when the
// parent dies, or when the web process behind the view goes away.

#include "webview/WebViewChannel.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace vornask::webview;

namespace
{

// Scheme that the web context serves from the application's resource provider. initialise
// registers it as secure and CORS-enabled, and onSchemeRequest answers every request made to it.
constexpr const char* resourceScheme = "juce";
// Only addresses that start with this text, followed by nothing, "/" or "?", reach the provider.
// Everything after it becomes the path sent in resourceRequest.
constexpr const char* resourceHostPrefix = "juce://juce.backend";
// Name of the script message handler. The signal detail in initialise spells the same name, so the
// two must change together.
constexpr const char* bridgeHandlerName = "__JUCE__";

// Splits text at "\n" and drops empty lines, so "a\n\nb\n" gives {"a", "b"} and "" gives an empty
// list. A "\r" before a newline stays in the line.
std::vector<std::string> splitLines (const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;

    // The "<=" lets a last line without a trailing newline through; start then passes the size and
    // the loop ends.
    while (start <= text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();

        if (end > start)
            lines.push_back (text.substr (start, end - start));

        start = end + 1;
    }

    return lines;
}

// Makes a double-quoted JSON string literal of text; installBridge uses it to embed the trusted
// prefixes in the bridge script.
std::string jsonQuoted (const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    char buffer[8];
                    std::snprintf (buffer, sizeof (buffer), "\\u%04x", c);
                    out += buffer;
                }
                else
                {
                    out.push_back (static_cast<char> (c));
                }
        }
    }
    return out + "\"";
}

// A data folder that only this user can read. A folder others may write to (a shared
// temporary folder) is never used as it is: the engine's data goes into a private
// folder of this user inside it. Returns "" when no safe folder can be had, and the
// caller then keeps everything in memory.
std::string privateDataFolder (const std::string& requested)
{
    // An empty request means no folder, so the engine keeps its data in memory.
    if (requested.empty())
        return {};

    // lstat does not follow a symbolic link, so a link standing in for the folder fails S_ISDIR
    // and is refused. The folder must also be owned by this user and have no group or other
    // permission bits.
    const auto isPrivateDirectory = [] (const std::string& path)
    {
        struct stat st {};
        return ::lstat (path.c_str(), &st) == 0
            && S_ISDIR (st.st_mode)
            && st.st_uid == ::getuid()
            && (st.st_mode & 0077) == 0;
    };

    // stat here does follow links, so the requested path itself may be a link to a directory.
    struct stat base {};
    if (::stat (requested.c_str(), &base) != 0)
    {
        // EEXIST is tolerated because another process may create the folder between the stat and
        // the mkdir; the second stat then judges what is there.
        if (::mkdir (requested.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        if (::stat (requested.c_str(), &base) != 0)
            return {};
    }

    // A path that exists but is not a directory gives up on disk storage.
    if (! S_ISDIR (base.st_mode))
        return {};

    // A folder that group or others may write to, or that someone else owns, is not used directly.
    // A per-user subfolder is used instead, so "/tmp" gives "/tmp/vornask-webview-1000" for user
    // id 1000.
    const bool othersMayWrite = (base.st_mode & (S_IWGRP | S_IWOTH)) != 0 || base.st_uid != ::getuid();
    std::string folder = requested;

    if (othersMayWrite)
    {
        // The mkdir result is ignored: a subfolder that already exists is fine, and
        // isPrivateDirectory below decides either way.
        folder = requested + (requested.back() == '/' ? "" : "/") + "vornask-webview-" + std::to_string (::getuid());
        ::mkdir (folder.c_str(), 0700);
    }
    else if ((base.st_mode & 0077) != 0)
    {
        ::chmod (folder.c_str(), base.st_mode & 0700);
    }

    // The chmod in the other branch keeps only the owner's bits, so mode 0755 becomes 0700.
    // Whether that chmod or the subfolder mkdir worked is settled only by this final check.
    return isPrivateDirectory (folder) ? folder : std::string();
}

//==============================================================================
struct Helper
{
    // Channel socket; every read and write on it is non-blocking.
    int fd = -1;
    // Turns the received bytes into messages. Once it fails, the helper shuts down.
    ChannelDecoder decoder;
    // Encoded frames that the socket has not yet accepted, in send order. flush removes the
    // written front part.
    std::string outgoing;
    // GLib source id of the writability watch, 0 while none is installed, so at most one such
    // watch exists.
    guint outgoingWatch = 0;
    // Set once by shutDown. After that, nothing more is sent and reading stops.
    bool closing = false;

    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Until this is true, handle drops every message except initialise and quit, and view, content
    // and plug stay null.
    bool initialised = false;

    std::string bridgeScript;
    std::vector<std::string> trustedPrefixes;
    // Value sent as Access-Control-Allow-Origin on every resource reply; when empty, the header is
    // not added.
    std::string allowedOriginHeader;

    // Address of the page last committed in the view. It is reported back when a navigation is
    // refused.
    std::string committedUri;
    // Trust of committedUri against trustedPrefixes, recomputed at each commit and each change of
    // prefixes. It gates page messages and emit.
    bool committedPageIsTrusted = false;
    // Set by onLoadFailed so that the "finished" event following a failure is not reported as a
    // finished load.
    bool currentLoadFailed = false;
    // True while the current load was started by an internal navigate; its finish and failure go
    // unreported.
    bool currentLoadIsInternal = false;
    // Address of an internal navigate whose policy decision has not arrived yet; cleared once it
    // is matched.
    std::string pendingInternalUri;
    // Last visibility the application asked for; updateViewVisibility applies it to the view.
    bool wantVisible = true;

    // One counter numbers both policy and resource requests, so an id is never shared across the
    // two maps. It starts at 1, and a non-numeric id in an answer parses as 0 and matches nothing.
    std::uint64_t nextRequestId = 1;
    // Each stored decision carries a reference taken when it was stored. The reference is dropped
    // when the decision is answered or in releasePending.
    std::map<std::uint64_t, WebKitPolicyDecision*> pendingPolicies;
    // Likewise, each scheme request holds a reference until answerResource or releasePending
    // finishes it.
    std::map<std::uint64_t, WebKitURISchemeRequest*> pendingResources;

    //==============================================================================
    void send (ChannelMessageType type, std::vector<std::string> fields = {})
    {
        // After shutDown nothing is queued, so messages produced while the loop winds down are
        // dropped.
        if (closing)
            return;

        // Appends before flushing, so a new frame always waits behind bytes still queued and
        // frames never interleave.
        outgoing += encodeChannelMessage (type, std::move (fields));
        flush();
    }

    void flush()
    {
        // Writes until the queue is empty or the socket would block; a partial write removes only
        // the bytes that went out.
        while (! outgoing.empty())
        {
            const auto written = ::send (fd, outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

            if (written > 0)
            {
                outgoing.erase (0, static_cast<std::size_t> (written));
                continue;
            }

            if (written < 0 && errno == EINTR)
                continue;

            // The socket is full: the bytes stay queued, and a G_IO_OUT watch calls flush again
            // when the socket can take more.
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                if (outgoingWatch == 0)
                    outgoingWatch = g_unix_fd_add (fd, G_IO_OUT, &Helper::onWritable, this);
                return;
            }

            // A write of zero bytes or any other error means the application is gone, so the
            // helper ends.
            shutDown();
            return;
        }

        // Everything went out, so a watch left over from an earlier full socket is no longer
        // needed.
        if (outgoingWatch != 0)
        {
            g_source_remove (outgoingWatch);
            outgoingWatch = 0;
        }
    }

    static gboolean onWritable (gint, GIOCondition, gpointer data)
    {
        auto& self = *static_cast<Helper*> (data);
        // The id is cleared before flushing because returning G_SOURCE_REMOVE already removes this
        // source. Without this, flush would remove it a second time; flush may also install a
        // fresh watch if the socket fills again.
        self.outgoingWatch = 0;
        self.flush();
        return G_SOURCE_REMOVE;
    }

    static gboolean onReadable (gint, GIOCondition condition, gpointer data)
    {
        auto& self = *static_cast<Helper*> (data);
        // Reads until the socket is empty before decoding, so a burst of frames is handled in one
        // callback.
        char buffer[65536];

        for (;;)
        {
            const auto got = ::recv (self.fd, buffer, sizeof (buffer), MSG_DONTWAIT);

            if (got > 0)
            {
                self.decoder.feed (buffer, static_cast<std::size_t> (got));
                continue;
            }

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;

            self.shutDown();   // the application closed the channel or died
            return G_SOURCE_REMOVE;
        }

        // Handles every whole frame collected so far; a partial frame stays in the decoder until
        // the next read.
        while (auto message = self.decoder.next())
        {
            self.handle (*message);
            // A quit message, or a failed send inside handle, ends the loop at once and leaves
            // later frames unhandled.
            if (self.closing)
                return G_SOURCE_REMOVE;
        }

        // A malformed frame or a hung-up socket ends the helper; frames decoded before that point
        // were still handled.
        if (self.decoder.hasFailed() || (condition & (G_IO_HUP | G_IO_ERR)) != 0)
        {
            self.shutDown();
            return G_SOURCE_REMOVE;
        }

        return G_SOURCE_CONTINUE;
    }

    // Acts once; later calls return at once. Quitting gtk_main hands control back to main, which
    // releases pending requests and destroys the plug.
    void shutDown()
    {
        if (closing)
            return;

        closing = true;
        gtk_main_quit();
    }

    //==============================================================================
    void handle (const ChannelMessage& m)
    {
        // Before initialise there is no view, so every other message would act on a null view;
        // such messages are dropped, not queued.
        if (! initialised && m.type != ChannelMessageType::initialise && m.type != ChannelMessageType::quit)
            return;

        switch (m.type)
        {
            case ChannelMessageType::initialise:         initialise (m); break;
            case ChannelMessageType::navigate:           navigate (m.field (0), m.field (1), m.field (2) == "1"); break;
            // Any answer other than "1" refuses, including "0" and "".
            case ChannelMessageType::policyAnswer:       answerPolicy (std::strtoull (m.field (0).c_str(), nullptr, 10), m.field (1) == "1"); break;
            case ChannelMessageType::resourceAnswer:     answerResource (m); break;
            // An empty request id asks for no result; see evaluate.
            case ChannelMessageType::evaluate:           evaluate (m.field (0), m.field (1), false); break;
            // Emit carries only a script, runs only on a trusted page and returns no result.
            case ChannelMessageType::emit:               evaluate ({}, m.field (0), true); break;
            case ChannelMessageType::setTrustedPrefixes: setTrustedPrefixes (m.field (0)); break;
            case ChannelMessageType::setVisible:         setVisible (m.field (0) == "1"); break;
            case ChannelMessageType::quit:               shutDown(); break;
            default: break;
        }
    }

    void initialise (const ChannelMessage& m)
    {
        // A second initialise is ignored, so the view and plug are made only once.
        if (initialised)
            return;

        initialised = true;
        // Fields follow the initialise layout: 0 data folder, 1 user agent, 2 background, 3 bridge
        // script, 4 trusted prefixes, 5 allowed origin.
        bridgeScript = m.field (3);
        trustedPrefixes = splitLines (m.field (4));
        allowedOriginHeader = m.field (5);

        // With no usable private folder, an ephemeral data manager keeps cookies and caches in
        // memory only.
        const auto folder = privateDataFolder (m.field (0));
        WebKitWebsiteDataManager* data = nullptr;

        if (folder.empty())
        {
            data = webkit_website_data_manager_new_ephemeral();
        }
        else
        {
            const auto dataDir = folder + "/data";
            const auto cacheDir = folder + "/cache";
            data = webkit_website_data_manager_new ("base-data-directory", dataDir.c_str(),
                                                    "base-cache-directory", cacheDir.c_str(),
                                                    nullptr);
        }

        // The helper drops its own reference to the data manager once the context has been made
        // from it.
        auto* context = webkit_web_context_new_with_website_data_manager (data);
        g_object_unref (data);

        auto* security = webkit_web_context_get_security_manager (context);
        // The resource scheme counts as a secure origin and may take part in cross-origin
        // requests. The scheme handler receives this Helper as its data.
        webkit_security_manager_register_uri_scheme_as_secure (security, resourceScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled (security, resourceScheme);
        webkit_web_context_register_uri_scheme (context, resourceScheme, &Helper::onSchemeRequest, this, nullptr);

        content = webkit_user_content_manager_new();
        // Connected before the handler is registered and before any view exists, so every message
        // posted through the bridge reaches onScriptMessage.
        g_signal_connect (content, "script-message-received::__JUCE__", G_CALLBACK (&Helper::onScriptMessage), this);
        webkit_user_content_manager_register_script_message_handler (content, bridgeHandlerName);
        // The bridge script goes in before the view exists, so the first page loaded already gets
        // it.
        installBridge();

        view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", context,
                                              "user-content-manager", content,
                                              nullptr));
        // The helper drops its reference to the context once the view has been made with it.
        g_object_unref (context);

        auto* settings = webkit_web_view_get_settings (view);
        // Pages may not open windows by themselves, and the inspector is turned off.
        webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
        webkit_settings_set_enable_developer_extras (settings, FALSE);

        if (! m.field (1).empty())
            webkit_settings_set_user_agent (settings, m.field (1).c_str());

        // Four comma-separated numbers from 0 to 1 are read into the RGBA fields; "1,1,1,1" gives
        // opaque white. Anything that does not yield all four keeps the default background.
        GdkRGBA background {};
        if (! m.field (2).empty() && std::sscanf (m.field (2).c_str(), "%lf,%lf,%lf,%lf",
                                                 &background.red, &background.green, &background.blue, &background.alpha) == 4)
            webkit_web_view_set_background_color (view, &background);

        // Every handler receives this Helper as data. The Helper lives on main's stack until
        // gtk_main has returned.
        g_signal_connect (view, "decide-policy", G_CALLBACK (&Helper::onDecidePolicy), this);
        g_signal_connect (view, "load-changed", G_CALLBACK (&Helper::onLoadChanged), this);
        g_signal_connect (view, "load-failed", G_CALLBACK (&Helper::onLoadFailed), this);
        g_signal_connect (view, "create", G_CALLBACK (&Helper::onCreate), this);
        g_signal_connect (view, "close", G_CALLBACK (&Helper::onClose), this);
        g_signal_connect (view, "web-process-terminated", G_CALLBACK (&Helper::onWebProcessTerminated), this);

        // A plug made with 0 is not embedded yet; onEmbedded shows it once the application's
        // socket takes it.
        plug = gtk_plug_new (0);
        gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
        g_signal_connect (plug, "embedded", G_CALLBACK (&Helper::onEmbedded), nullptr);
        g_signal_connect (plug, "delete-event", G_CALLBACK (&Helper::onDeleteEvent), this);
        g_signal_connect (plug, "draw", G_CALLBACK (&Helper::onPlugDraw), nullptr);
        // Applies the visibility asked for so far, before the plug is realised.
        updateViewVisibility();
        // Realising gives the plug its X window, whose id the application needs in order to embed
        // it.
        gtk_widget_realize (plug);

        // The window id goes out as decimal text in the only field.
        send (ChannelMessageType::ready, { std::to_string (static_cast<unsigned long> (gtk_plug_get_id (GTK_PLUG (plug)))) });
    }

    // The bridge goes to the top frame of trusted pages only. The trust test runs in the
    // page before any of its own scripts, so a page from elsewhere never sees the bridge.
    void installBridge()
    {
        // All scripts are removed first, so a call with new prefixes replaces the old bridge
        // instead of adding a second one.
        webkit_user_content_manager_remove_all_scripts (content);

        if (bridgeScript.empty())
            return;

        std::string list = "[";
        for (std::size_t i = 0; i < trustedPrefixes.size(); ++i)
            list += (i > 0 ? "," : "") + jsonQuoted (trustedPrefixes[i]);
        list += "]";

        // The page computes its origin in the same form as originPrefixOf: protocol, "//", host
        // with port, "/", lowercased. That string must appear exactly in the list; the bridge
        // script runs inside the same function, after the test.
        const auto source = "(function () {\n"
                            "  const trusted = " + list + ";\n"
                            "  const here = (location.protocol + '//' + location.host + '/').toLowerCase();\n"
                            "  if (trusted.indexOf (here) < 0) return;\n"
                            + bridgeScript + "\n})();\n";

        // The local reference is released once the content manager has the script.
        auto* script = webkit_user_script_new (source.c_str(),
                                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               nullptr, nullptr);
        webkit_user_content_manager_add_script (content, script);
        webkit_user_script_unref (script);
    }

    void setTrustedPrefixes (const std::string& lines)
    {
        trustedPrefixes = splitLines (lines);
        // Trust of the page already shown is recomputed at once, so page messages and emit follow
        // the new list without waiting for a load.
        committedPageIsTrusted = urlHasTrustedPrefix (committedUri, trustedPrefixes);
        installBridge();
    }

    void setVisible (bool shouldBeVisible)
    {
        wantVisible = shouldBeVisible;
        updateViewVisibility();
    }

    // The plug itself stays mapped: the application unmaps the window that holds it.
    // Hiding the view inside tells WebKit the page is not seen, so it stops painting;
    // the page stays loaded.
    void updateViewVisibility()
    {
        // Null until initialise builds the view.
        if (view == nullptr)
            return;

        if (wantVisible)
            gtk_widget_show (GTK_WIDGET (view));
        else
            gtk_widget_hide (GTK_WIDGET (view));
    }

    // Shows the plug only once the application's socket has embedded it.
    static void onEmbedded (GtkPlug* plug, gpointer)
    {
        gtk_widget_show (GTK_WIDGET (plug));
    }

    // WebKit hands GTK its frames through GL, so GTK paints the plug with GL, and on X11 it
    // then shows a repaint of part of the plug at the mirrored rows: what a dialog or alert
    // uncovered stayed blank (the plug's background) while the rows opposite were drawn
    // again. A repaint of the whole plug is its own mirror image, so any partial one is
    // followed by a whole one.
    static gboolean onPlugDraw (GtkWidget* widget, cairo_t* cr, gpointer)
    {
        // Allocated size, compared with the clip below to tell a whole repaint from a partial one.
        const auto width = gtk_widget_get_allocated_width (widget);
        const auto height = gtk_widget_get_allocated_height (widget);
        auto* clip = cairo_copy_clip_rectangle_list (cr);

        // Whole means one clip rectangle covering the allocation, as with a clip of 0,0,800,600 on
        // an 800x600 plug. A clip that cairo cannot give as rectangles counts as partial.
        const bool whole = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1
                        && clip->rectangles[0].x <= 0 && clip->rectangles[0].y <= 0
                        && clip->rectangles[0].x + clip->rectangles[0].width >= width
                        && clip->rectangles[0].y + clip->rectangles[0].height >= height;
        cairo_rectangle_list_destroy (clip);

        // Queues a full redraw. That redraw's clip is whole, so it queues nothing more and no loop
        // forms.
        if (! whole)
            gtk_widget_queue_draw (widget);

        // FALSE lets the normal drawing of the plug and the view go on.
        return FALSE;
    }

    // Returning TRUE stops GTK from destroying the plug when the window manager asks to close it.
    static gboolean onDeleteEvent (GtkWidget*, GdkEvent*, gpointer)
    {
        return TRUE;   // only the application ends the view
    }

    //==============================================================================
    void navigate (const std::string& url, const std::string& headers, bool internal)
    {
        // Remembered so that onDecidePolicy lets this one address through without asking the
        // application; it takes an exact match of the address text.
        if (internal)
            pendingInternalUri = url;

        auto* request = webkit_uri_request_new (url.c_str());

        if (auto* requestHeaders = webkit_uri_request_get_http_headers (request))
        {
            // Each "Name: value" line sets one header. Lines with no colon, or with the colon
            // first, are skipped, and a later line with the same name replaces an earlier one.
            for (const auto& line : splitLines (headers))
            {
                const auto colon = line.find (':');
                if (colon == std::string::npos || colon == 0)
                    continue;

                // Leading spaces of the value are removed, so "Accept:  text/html" sets Accept to
                // "text/html".
                auto value = line.substr (colon + 1);
                while (! value.empty() && value.front() == ' ')
                    value.erase (0, 1);

                soup_message_headers_replace (requestHeaders, line.substr (0, colon).c_str(), value.c_str());
            }
        }

        // The request object is released once the load has been handed to the view.
        webkit_web_view_load_request (view, request);
        g_object_unref (request);
    }

    static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto& self = *static_cast<Helper*> (data);

        // Response decisions are left to WebKit's default handling; only navigations are asked
        // about.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;

        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        auto* request = webkit_navigation_action_get_request (action);
        const std::string url = webkit_uri_request_get_uri (request) != nullptr ? webkit_uri_request_get_uri (request) : "";

        // Popups are never opened here: the decision is ignored and the application gets the
        // address to open itself.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        {
            webkit_policy_decision_ignore (decision);
            self.send (ChannelMessageType::newWindowRequest, { url });
            return TRUE;
        }

        // Navigations the helper makes itself are not the application's to judge.
        if (! self.pendingInternalUri.empty() && url == self.pendingInternalUri)
        {
            // Cleared so that only the first navigation to that address passes; a later one is
            // asked about again.
            self.pendingInternalUri.clear();
            // Marks the load so that its finish and failure are not reported.
            self.currentLoadIsInternal = true;
            webkit_policy_decision_use (decision);
            return TRUE;
        }

        // The decision is kept, with a reference of its own, until answerPolicy or releasePending;
        // returning TRUE tells WebKit the answer comes later.
        const auto id = self.nextRequestId++;
        g_object_ref (decision);
        self.pendingPolicies[id] = decision;
        self.send (ChannelMessageType::navigationRequest, { std::to_string (id), url });
        return TRUE;
    }

    void answerPolicy (std::uint64_t id, bool allow)
    {
        // An unknown id, or one already answered, is ignored.
        const auto found = pendingPolicies.find (id);
        if (found == pendingPolicies.end())
            return;

        auto* decision = found->second;
        pendingPolicies.erase (found);

        if (allow)
        {
            // An allowed navigation is reported as the application's own, so its finish and
            // failure are sent even if an internal load was under way.
            currentLoadIsInternal = false;
            webkit_policy_decision_use (decision);
        }
        else
        {
            webkit_policy_decision_ignore (decision);
            // WebKit says nothing more about a refused navigation; the page that stays is
            // reported as finished, as other engines report a cancelled navigation.
            send (ChannelMessageType::loadFinished, { committedUri });
        }

        // Drops the reference taken in onDecidePolicy.
        g_object_unref (decision);
    }

    static void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto& self = *static_cast<Helper*> (data);
        // Read at each event, so each event reports the address the view shows at that moment.
        const char* uri = webkit_web_view_get_uri (view);

        switch (event)
        {
            case WEBKIT_LOAD_STARTED:
                // A new load starts clean; the failure flag of the previous load is forgotten.
                self.currentLoadFailed = false;
                break;

            case WEBKIT_LOAD_COMMITTED:
                self.committedUri = uri != nullptr ? uri : "";
                // Trust follows the committed page, so page messages and emit are judged by the
                // page now shown, not by the address that was asked for.
                self.committedPageIsTrusted = urlHasTrustedPrefix (self.committedUri, self.trustedPrefixes);
                break;

            case WEBKIT_LOAD_FINISHED:
                // WebKit also sends "finished" right after a failure: that load did not finish.
                if (! self.currentLoadFailed && ! self.currentLoadIsInternal)
                    self.send (ChannelMessageType::loadFinished, { uri != nullptr ? uri : "" });

                // Both flags are reset here, so each finished load clears the marks left by the
                // load before it.
                self.currentLoadFailed = false;
                self.currentLoadIsInternal = false;
                break;

            case WEBKIT_LOAD_REDIRECTED:
            default:
                break;
        }
    }

    static gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data)
    {
        auto& self = *static_cast<Helper*> (data);
        self.currentLoadFailed = true;

        // Cancellations, such as a navigation replaced by another or one stopped by policy, are
        // not reported as failures.
        const bool cancelled = error != nullptr
            && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
                || (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
                || g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED));

        if (! cancelled && ! self.currentLoadIsInternal)
        {
            std::string text = "Error code: ";
            // Code 7 with message "x" gives "Error code: 7 (x)"; with no error object the text is
            // "Error code: unknown".
            text += error != nullptr ? std::to_string (error->code) + " (" + (error->message != nullptr ? error->message : "") + ")"
                                     : std::string ("unknown");
            self.send (ChannelMessageType::loadFailed, { failingUri != nullptr ? failingUri : "", text });
        }

        // WebKit's own error page would race whatever the application navigates to next.
        return TRUE;
    }

    // Called when a page asks for a new view. Returning null creates none, and the application
    // gets the address instead.
    static GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction* action, gpointer data)
    {
        auto& self = *static_cast<Helper*> (data);
        auto* request = webkit_navigation_action_get_request (action);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri (request) : nullptr;
        self.send (ChannelMessageType::newWindowRequest, { uri != nullptr ? uri : "" });
        return nullptr;
    }

    // A page's request to close its window reaches the application as closeRequest; the view stays
    // until the application acts.
    static void onClose (WebKitWebView*, gpointer data)
    {
        static_cast<Helper*> (data)->send (ChannelMessageType::closeRequest);
    }

    static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
    {
        auto& self = *static_cast<Helper*> (data);
        // Sent before shutDown, because after it send drops everything.
        self.send (ChannelMessageType::helperFailed, { reason == WEBKIT_WEB_PROCESS_CRASHED ? "web process crashed"
                                                                                            : "web process ended" });
        self.shutDown();
    }

    //==============================================================================
    static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto& self = *static_cast<Helper*> (data);

        // Only the page shown from a trusted origin may talk to the application.
        if (! self.committedPageIsTrusted || result == nullptr)
            return;

        // Only string messages are forwarded; any other value the page posts is dropped.
        auto* value = webkit_javascript_result_get_js_value (result);
        if (value == nullptr || ! jsc_value_is_string (value))
            return;

        // The string is copied into the message before the GLib copy is freed.
        gchar* text = jsc_value_to_string (value);
        self.send (ChannelMessageType::pageMessage, { text != nullptr ? text : "" });
        g_free (text);
    }

    // Carries the helper and the request id through the asynchronous evaluation. evaluate creates
    // it with new, and onEvaluated deletes it.
    struct Evaluation
    {
        Helper* helper;
        std::string requestId;
    };

    void evaluate (const std::string& requestId, const std::string& script, bool trustedPagesOnly)
    {
        // Emit on a page that is not trusted is dropped silently.
        if (trustedPagesOnly && ! committedPageIsTrusted)
            return;

        // With no request id no callback is given, so neither a result nor an error goes back.
        if (requestId.empty())
        {
            webkit_web_view_evaluate_javascript (view, script.c_str(), static_cast<gssize> (script.size()),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
            return;
        }

        webkit_web_view_evaluate_javascript (view, script.c_str(), static_cast<gssize> (script.size()),
                                             nullptr, nullptr, nullptr, &Helper::onEvaluated,
                                             new Evaluation { this, requestId });
    }

    static void onEvaluated (GObject* object, GAsyncResult* asyncResult, gpointer data)
    {
        auto* evaluation = static_cast<Evaluation*> (data);
        GError* error = nullptr;
        auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (object), asyncResult, &error);

        if (value != nullptr)
        {
            // An undefined result, or a value with no JSON form, is sent as "null". For instance
            // 1+1 gives "2", with "1" in the status field.
            gchar* json = jsc_value_is_undefined (value) ? nullptr : jsc_value_to_json (value, 0);
            evaluation->helper->send (ChannelMessageType::evaluationResult,
                                      { evaluation->requestId, "1", json != nullptr ? json : "null" });
            g_free (json);
            g_object_unref (value);
        }
        else
        {
            // Failures go back with "0" and the error text, or with "evaluation failed" when
            // WebKit gives no message.
            evaluation->helper->send (ChannelMessageType::evaluationResult,
                                      { evaluation->requestId, "0",
                                        error != nullptr && error->message != nullptr ? error->message : "evaluation failed" });
        }

        if (error != nullptr)
            g_error_free (error);

        // Freed on both paths, after its id has been sent.
        delete evaluation;
    }

    //==============================================================================
    static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer data)
    {
        auto& self = *static_cast<Helper*> (data);
        const std::string uri = webkit_uri_scheme_request_get_uri (request) != nullptr ? webkit_uri_scheme_request_get_uri (request) : "";
        const std::string root = resourceHostPrefix;

        // Only the resource root's host is served; everything under it goes to the provider.
        if (uri.compare (0, root.size(), root) != 0
             || (uri.size() > root.size() && uri[root.size()] != '/' && uri[root.size()] != '?'))
        {
            self.finishResource (request, 404, {}, {}, {});
            return;
        }

        auto path = uri.substr (root.size());
        if (path.empty() || path[0] != '/')
            path = "/" + path;

        // A request without a method is reported as GET.
        const char* method = webkit_uri_scheme_request_get_http_method (request);
        const auto id = self.nextRequestId++;
        // The request is held with its own reference until it is answered, so WebKit's response
        // waits on the application.
        g_object_ref (request);
        self.pendingResources[id] = request;
        self.send (ChannelMessageType::resourceRequest, { std::to_string (id), path, method != nullptr ? method : "GET" });
    }

    void answerResource (const ChannelMessage& m)
    {
        // The id is parsed the same way as policy answers; an unknown or repeated id is ignored.
        const auto found = pendingResources.find (std::strtoull (m.field (0).c_str(), nullptr, 10));
        if (found == pendingResources.end())
            return;

        auto* request = found->second;
        pendingResources.erase (found);
        // A non-numeric status parses as 0.
        finishResource (request, std::atoi (m.field (1).c_str()), m.field (2), m.field (3), m.field (4));
        g_object_unref (request);
    }

    void finishResource (WebKitURISchemeRequest* request, int status, const std::string& mimeType,
                         const std::string& headers, const std::string& body)
    {
        // g_bytes_new copies the body, so the response keeps its bytes after the message that held
        // them is gone.
        auto* bytes = g_bytes_new (body.data(), body.size());
        auto* stream = g_memory_input_stream_new_from_bytes (bytes);
        g_bytes_unref (bytes);

        auto* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (body.size()));
        g_object_unref (stream);

        // Reason phrases are given only for 200 and 404; any other status is passed without one.
        webkit_uri_scheme_response_set_status (response, static_cast<guint> (status),
                                               status == 200 ? "OK" : (status == 404 ? "Not Found" : nullptr));
        // With no MIME type, the response is text/plain.
        webkit_uri_scheme_response_set_content_type (response, mimeType.empty() ? "text/plain" : mimeType.c_str());

        auto* responseHeaders = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        // Parsed like the request headers in navigate: "Name: value" lines with leading spaces
        // removed, and later names replacing earlier ones.
        for (const auto& line : splitLines (headers))
        {
            const auto colon = line.find (':');
            if (colon == std::string::npos || colon == 0)
                continue;

            auto value = line.substr (colon + 1);
            while (! value.empty() && value.front() == ' ')
                value.erase (0, 1);

            soup_message_headers_replace (responseHeaders, line.substr (0, colon).c_str(), value.c_str());
        }

        // Set after the application's headers, so the MIME type field overrides any Content-Type
        // line; the origin header below overrides in the same way.
        if (! mimeType.empty())
            soup_message_headers_replace (responseHeaders, "Content-Type", mimeType.c_str());

        if (! allowedOriginHeader.empty())
            soup_message_headers_replace (responseHeaders, "Access-Control-Allow-Origin", allowedOriginHeader.c_str());

        webkit_uri_scheme_response_set_http_headers (response, responseHeaders);   // takes the headers
        webkit_uri_scheme_request_finish_with_response (request, response);
        g_object_unref (response);
    }

    // Called once, after gtk_main returns. Held navigations are refused and held resource requests
    // end with a cancelled error, so no held request is left unanswered when the plug and view are
    // destroyed.
    void releasePending()
    {
        for (auto& [id, decision] : pendingPolicies)
        {
            webkit_policy_decision_ignore (decision);
            g_object_unref (decision);
        }
        pendingPolicies.clear();

        for (auto& [id, request] : pendingResources)
        {
            GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "the application went away");
            webkit_uri_scheme_request_finish_error (request, error);
            g_error_free (error);
            g_object_unref (request);
        }
        pendingResources.clear();
    }
};

} // namespace

int main (int argc, char** argv)
{
    // Stays -1 when no --channel-fd is given, which leads to the usage text.
    int channelFd = -1;
    pid_t parentPid = 0;

    // Flags come in pairs: a flag given last with no value is ignored, and unknown arguments are
    // skipped one by one.
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp (argv[i], "--channel-fd") == 0)
            channelFd = std::atoi (argv[++i]);
        else if (std::strcmp (argv[i], "--parent-pid") == 0)
            parentPid = static_cast<pid_t> (std::atol (argv[++i]));
    }

    if (channelFd < 0)
    {
        std::fprintf (stderr, "usage: %s --channel-fd N [--parent-pid P]\n", argv[0]);
        return 2;
    }

    // End with the application, even when it is killed.
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect. In that case the helper has been
    // reparented, getppid differs and it exits. With no --parent-pid this check is skipped.
    if (parentPid != 0 && ::getppid() != parentPid)
        return 0;

    // SIGPIPE is ignored in addition to MSG_NOSIGNAL on each send, so a closed channel shows up as
    // an error from send.
    std::signal (SIGPIPE, SIG_IGN);
    ::fcntl (channelFd, F_SETFD, FD_CLOEXEC);
    ::fcntl (channelFd, F_SETFL, ::fcntl (channelFd, F_GETFL) | O_NONBLOCK);

    // Runs after the descriptor is made non-blocking; the failure frame gets a single send attempt
    // before the exit.
    if (! gtk_init_check (&argc, &argv))
    {
        const auto frame = encodeChannelMessage (ChannelMessageType::helperFailed, { "no display" });
        (void) ::send (channelFd, frame.data(), frame.size(), MSG_NOSIGNAL);
        return 1;
    }

    // Lives on main's stack. Every callback holds a pointer to it, and it outlives gtk_main.
    Helper helper;
    helper.fd = channelFd;

    // The read watch stays for the whole run; onReadable removes it by returning G_SOURCE_REMOVE
    // when the helper shuts down.
    g_unix_fd_add (channelFd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), &Helper::onReadable, &helper);
    // SIGTERM, including the one from PR_SET_PDEATHSIG, is handled in the main loop through
    // shutDown rather than ending the process at once.
    g_unix_signal_add (SIGTERM, [] (gpointer data) -> gboolean { static_cast<Helper*> (data)->shutDown(); return G_SOURCE_REMOVE; }, &helper);

    gtk_main();

    // Pending requests are released while the view still exists; then the plug is destroyed along
    // with the view inside it.
    helper.releasePending();

    if (helper.plug != nullptr)
        gtk_widget_destroy (helper.plug);

    ::close (channelFd);
    // Exit codes: 0 here and when the parent is already gone, 1 with no display, 2 for a missing
    // channel descriptor.
    return 0;
}
