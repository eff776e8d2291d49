/* The packed web files go last in the read-only segment and start on a 64 KiB boundary: the
   kernel maps file pages a folio at a time, and beside the constants and unwind tables that
   every start reads, the first and last folios of the files would be mapped along with them. */
SECTIONS
{
  quillora_packed ALIGN(0x10000) : { *(quillora_packed) }
}
INSERT AFTER .exception_ranges;
