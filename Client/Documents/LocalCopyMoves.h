// Moves of copies that a kill may cut: the note a move leaves while on its way, the finishing of
// a killed run's moves at the next start, and the seam where tests stop a run at a chosen step.
// Implemented with the records (LocalCopyIndex.cpp), whose folder holds the notes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qz {

// A move of copies from AFrom to ATo (a record's folder following its caption, a document folder
// renamed) on its way: while it exists, a note in the record folder, held under this process's
// lock (an open-file-description lock, let go of by the kernel when the process dies), names both
// places. Entries are renamed first and their records follow, so a run killed in between leaves
// entries whose records still name the old place: the next start (FinishLocalCopyMoves, run by
// the prune at every login) moves each such record to the very entry it was taken of (a rename
// keeps its device and inode). Never raises; without a note only the next start finds nothing.
//
// A rename of a document folder that is not saved yet is noted the same way, as cmUnsaved, from
// the place its stored name gives the directory to where it lies now, for as long as the rename
// stands unsaved: a run that ends (or is killed) before the save leaves the note, and the next
// start moves the directory back where the stored name puts it (MoveBackLeftUnsavedRenames). The
// note stays until the move back is done: a run that gives the rename up while the directory
// cannot go back (its folder away) leaves the note for the next start (Leave).
enum class TCopyMoveKind { cmMove, cmUnsaved };

// A note in the index folder, held under this process's lock while it lives (a live run's note is
// left alone by the next start's finish): written whole or not at all, removed as it goes, or
// left for the next start.
class TLocalNote {
  public:
    TLocalNote() = default;
    // Removes the note.
    ~TLocalNote();
    TLocalNote(const TLocalNote&) = delete;
    TLocalNote& operator=(const TLocalNote&) = delete;

    // Writes AText in a new note of AExtension in AFolder; no note when the folder refuses it.
    void Write(const std::string& AFolder, const char* AExtension, const std::string& AText);
    bool Written() const { return fFd >= 0; }
    // Lets go of the note without removing it, as a run that dies does.
    void Leave();

  private:
    int fFd = -1;
    std::string fPath;
};

class TLocalCopyMove {
  public:
    TLocalCopyMove(const std::string& AFrom, const std::string& ATo,
                   TCopyMoveKind AKind = TCopyMoveKind::cmMove);
    TLocalCopyMove(const TLocalCopyMove&) = delete;
    TLocalCopyMove& operator=(const TLocalCopyMove&) = delete;

    const std::string& From() const { return fFrom; }
    const std::string& To() const { return fTo; }
    // Lets go of the note without removing it, as a run that dies does: the next start finishes
    // the move.
    void Leave() { fNote.Leave(); }

  private:
    TLocalNote fNote;
    std::string fFrom, fTo;
};
// Finishes the moves whose runs died on the way (see TLocalCopyMove); a live run's is left alone.
// Answers how many notes were finished. Never raises.
int FinishLocalCopyMoves();
// Whether the directory of an unsaved rename has left ANow (where the rename put it): nothing
// lies there while the folder that holds it is there. A folder away (the record's folder, its
// class folder or the cache root unmounted, renamed, not there yet) proves nothing: the
// directory may come back with it.
bool UnsavedRenameIsBack(const std::string& ANow);
// Moves back the unsaved renames whose runs are gone: AMoveBack(stored, now) is asked to move the
// directory from where it lies (now) to where the stored name puts it, and a note goes only once
// UnsavedRenameIsBack(now); the others stay for the next start. A folder renamed inside another
// renamed folder goes first (its place lies inside the other's), and the notes are walked again
// while a walk brings one back, so nested renames go back whole. Answers how many went. Never
// raises (AMoveBack's exceptions are taken as a move not done).
using TUnsavedMoveBack = std::function<void(const std::string& AStored, const std::string& ANow)>;
int MoveBackLeftUnsavedRenames(const TUnsavedMoveBack& AMoveBack);
// Whether the last MoveBackLeftUnsavedRenames of this process left a note for later (a folder
// away at the login): a list read then asks again, so that a folder back within the run is moved
// back at once rather than at the next start. Never raises.
bool LeftUnsavedRenamesWait();
// A rename saved: the directory's stored place is ANow from now on, so a note a run left of an
// unsaved rename to ANow (given up while its folder was away, or never there) no longer says
// where the directory belongs, and goes; a later start would otherwise move the saved folder
// away from its name. Never raises.
void ForgetLeftUnsavedRenamesTo(const std::string& ANow);

// An undone check-out's give-up of the working copies on its way: the server gives the check-out
// up first and the copies go after, so a run killed in between would leave the edit the user
// discarded at the files' places, for a later check-out's save to send as the current version.
// While this note exists (held under this process's lock, as a move's note is) it names the
// record's folder AFolder (without its final "/") and the places of the working version's files;
// it is written before the server is asked. Each place is noted with what lies there then
// (GivenUpMark, LocalCopyIndex.h), so that the next start gives up only that, never work the user
// did at the place after a kill. A run that ends the undo removes it (the copies
// given up, or nothing given up when the server refused); a run killed on the way leaves it, and
// the next start (FinishLocalGiveUps, run by the prune at every login) gives the copies up.
class TLocalGiveUp {
  public:
    TLocalGiveUp(const std::string& AFolder, const std::vector<std::string>& APlaces);
    TLocalGiveUp(const TLocalGiveUp&) = delete;
    TLocalGiveUp& operator=(const TLocalGiveUp&) = delete;

    // Whether the note was written (false: the record folder refused it).
    bool Noted() const { return fNote.Written(); }
    // Lets go of the note without removing it, as a run that dies does.
    void Leave() { fNote.Leave(); }
    // The places as noted: each with what lay there when the note was written
    // (WorkingPlaceMark, LocalFiles.h).
    const std::vector<std::string>& Places() const { return fPlaces; }

  private:
    TLocalNote fNote;
    std::vector<std::string> fPlaces;
};
// Gives up what the notes of killed runs' undone check-outs name: AGiveUp(folder, places) is
// asked for each note whose record folder is there, and the note goes once it returned; a note
// whose record folder is gone while the folder above it is there (deleted by hand) goes with
// nothing to give up; one whose folders are away (a cache unmounted, renamed) stays for a later
// start. A live run's note is left alone. Answers how many were finished. Never raises
// (AGiveUp's exceptions leave the note for the next start).
using TLeftGiveUp =
    std::function<void(const std::string& AFolder, const std::vector<std::string>& APlaces)>;
int FinishLocalGiveUps(const TLeftGiveUp& AGiveUp);

// Called before each step that changes the file system while copies and their records are moved,
// set aside or removed (a rename, an unlink, a link, a mkdir, an rmdir; AStep names it): tests
// stop a run at a chosen step. Empty by default.
using TLocalStepHook = std::function<void(const char* AStep)>;
void SetLocalStepHook(TLocalStepHook AHook);
void LocalStep(const char* AStep);

}  // namespace qz
